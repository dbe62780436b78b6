/*
 * Keeps secrets in the desktop keyring through QtKeychain, under one service name per settings
 * folder. Write, Read and Remove each build a job for that service and pass it to RunJob, which
 * starts it, waits for it with a time limit, turns its error into a SecretStatus and deletes it;
 * Read copies its value out in the onOk callback before that deletion.
 */
#include "platform/SecretStore.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <functional>

namespace ombrix::platform {

namespace {

void Report(const QString& text)
{
    DebugText(text.toStdString());
}

QString KeyText(std::string_view key)
{
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}

// Starts the job and waits for it. A job that finished is deleted here;
// one that did not answer in time deletes itself whenever it finishes.
SecretStatus RunJob(QKeychain::Job* job, std::chrono::milliseconds timeLimit, const char* what,
                    const std::function<void(QKeychain::Job*)>& onOk = {})
{
    // Without an application object there is no event loop to wait in, so the job is dropped
    // unstarted and the keyring counts as unavailable.
    if (!QCoreApplication::instance()) {
        delete job;
        Report(QStringLiteral("keyring %1: no application object").arg(QLatin1String(what)));
        return SecretStatus::Unavailable;
    }
    // Auto-delete is off so the job outlives its finished signal and its error and data can still
    // be read below.
    job->setAutoDelete(false);
    // Never let QtKeychain fall back to a plain-text file.
    job->setInsecureFallback(false);
    bool finished = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    job->start();
    timer.start(timeLimit);
    // A job that finished during start has already called quit, and a quit before exec does not
    // stop a later exec, so waiting anyway would last the full time limit.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        // The job may still finish later, so it is cut off from this call's flag and loop, which
        // end with this function, and left to delete itself.
        QObject::disconnect(job, nullptr, &loop, nullptr);
        job->setAutoDelete(true);
        Report(QStringLiteral("keyring %1 %2: no answer in time").arg(QLatin1String(what), job->key()));
        return SecretStatus::Unavailable;
    }
    SecretStatus status = SecretStatus::Ok;
    switch (job->error()) {
    case QKeychain::NoError: break;
    case QKeychain::EntryNotFound: status = SecretStatus::NotFound; break;
    default:
        status = SecretStatus::Unavailable;
        Report(QStringLiteral("keyring %1 %2 failed: %3").arg(QLatin1String(what), job->key(), job->errorString()));
    }
    if (status == SecretStatus::Ok && onOk)
        onOk(job);
    delete job;
    return status;
}

} // namespace

QString SecretServiceName(const QString& settingsFolder)
{
    // Cleaning the absolute path lets spellings of one folder share a service, e.g.
    // "/tmp/demo/../x/" gives "ombrix:/tmp/x".
    return QStringLiteral("ombrix:") + QDir::cleanPath(QFileInfo(settingsFolder).absoluteFilePath());
}

KeyringSecretStore::KeyringSecretStore(QString service, std::chrono::milliseconds timeLimit)
    : service_(std::move(service)), timeLimit_(timeLimit)
{
}

SecretStatus KeyringSecretStore::Write(std::string_view key, std::string_view value)
{
    if (value.empty()) {
        const SecretStatus status = Remove(key);
        // Removing a key that holds nothing still leaves nothing under it, which is what an empty
        // value asks for, so NotFound counts as Ok.
        return status == SecretStatus::NotFound ? SecretStatus::Ok : status;
    }
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(KeyText(key));
    const QByteArray bytes(value.data(), qsizetype(value.size()));
    // The round trip differs when the bytes are not valid UTF-8, since fromUtf8 replaces bad
    // sequences; such values go as binary so they are stored byte for byte.
    const QString text = QString::fromUtf8(bytes);
    // Text keeps the entry readable with the desktop's tools; other bytes go as they are.
    if (text.toUtf8() == bytes)
        job->setTextData(text);
    else
        job->setBinaryData(bytes);
    return RunJob(job, timeLimit_, "write");
}

SecretStatus KeyringSecretStore::Read(std::string_view key, std::string& value)
{
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(KeyText(key));
    return RunJob(job, timeLimit_, "read", [&value](QKeychain::Job* done) {
        const QByteArray data = static_cast<QKeychain::ReadPasswordJob*>(done)->binaryData();
        value.assign(data.constData(), std::size_t(data.size()));
    });
}

SecretStatus KeyringSecretStore::Remove(std::string_view key)
{
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(KeyText(key));
    return RunJob(job, timeLimit_, "remove");
}

} // namespace ombrix::platform
