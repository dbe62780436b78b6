/*
 * The installer window: it builds its controls, feeds the archive's progress into the bar, and
 * sends its message boxes and the client restart through the replaceable TDialogs hooks.
 * FormCreate must run first to open the package and fill the description memo. OnNext then works
 * in two stages, chosen by the "tag" property of the next button: at 0 it quits the running
 * clients and extracts, and at 1 it offers the restart and closes. The destructor clears the
 * progress hook before it closes the archive.
 */
#include "plugins/forms/DownloadForm.h"

#include "core/LangText.h"
#include "platform/QtText.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ombrix {

namespace {

// The texts break lines with CR alone.
QString Lines(const std::string& text)
{
    // CRLF is replaced first so that a CR LF pair becomes one line break, not two: "a\r\nb" gives
    // "a\nb", and a lone CR as in "a\rb" then also gives "a\nb".
    QString s = Qs(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QChar('\r'), QChar('\n'));
    return s;
}

} // namespace

TDownloadForm::TDownloadForm(std::string package, std::string target, QWidget* parent)
    : QWidget(parent), installer_(std::move(package), std::move(target))
{
    setWindowTitle(Qs(LangText(75)));
    auto* layout = new QVBoxLayout(this);
    fileLabel_ = new QLabel(Qs(LangFormat(76, {installer_.Package()})), this);
    fileLabel_->setWordWrap(true);
    // Plain text makes the package name show literally, never as rich-text markup.
    fileLabel_->setTextFormat(Qt::PlainText);
    layout->addWidget(fileLabel_);
    infoMemo_ = new QPlainTextEdit(this);
    infoMemo_->setReadOnly(true);
    layout->addWidget(infoMemo_, 1);
    closeClientsLabel_ = new QLabel(Lines(LangText(74)), this);
    closeClientsLabel_->setWordWrap(true);
    layout->addWidget(closeClientsLabel_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    nextButton_ = new QPushButton(Qs(LangText(83)), this);
    nextButton_->setObjectName(QStringLiteral("nextButton"));
    nextButton_->setDefault(true);
    // Tag 0 selects the install stage of OnNext, which moves the tag to 1 after extracting.
    nextButton_->setProperty("tag", 0);
    cancelButton_ = new QPushButton(Qs(LangText(26)), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(nextButton_);
    buttons->addWidget(cancelButton_);
    layout->addLayout(buttons);
    progressBar_ = new QProgressBar(this);
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    layout->addWidget(progressBar_);
    resize(420, 360);

    connect(nextButton_, &QPushButton::clicked, this, &TDownloadForm::OnNext);
    connect(cancelButton_, &QPushButton::clicked, this, &TDownloadForm::OnCancel);
    // The hook captures this and writes into the child progress bar, so the destructor clears it
    // before the archive is closed.
    installer_.Archive().OnProgress = [this](const std::string&, int percent) { progressBar_->setValue(percent); };

    dialogs_.Show = [this](const std::string& text) {
        QMessageBox::information(this, windowTitle(), Lines(text));
    };
    dialogs_.AskYesNo = [this](const std::string& question) {
        return QMessageBox::question(this, windowTitle(), Lines(question), QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes;
    };
    // It captures nothing, and the detached process does not depend on this window.
    dialogs_.StartClient = [](const std::string& folder) {
        // Without arguments, from the client's folder; it outlives the installer.
        QProcess::startDetached(QCoreApplication::applicationFilePath(), {}, Qs(folder));
    };
}

TDownloadForm::~TDownloadForm()
{
    // The hook is cleared first, so any progress that Close reports no longer calls into the bar.
    installer_.Archive().OnProgress = nullptr;
    installer_.Archive().Close();
}

void TDownloadForm::Show(const std::string& text)
{
    // A hook can be empty after SetDialogs; the text is then dropped without a message box.
    if (dialogs_.Show)
        dialogs_.Show(text);
}

bool TDownloadForm::FormCreate()
{
    // On failure the memo stays empty and the error text is shown before false is returned.
    if (!installer_.Open()) {
        Show(installer_.Error());
        return false;
    }
    infoMemo_->setPlainText(Lines(installer_.Info()));
    return true;
}

void TDownloadForm::OnNext()
{
    // Stage 0 keeps the button disabled while the clients quit and the package extracts. It moves
    // to stage 1 even when Extract fails, once the error has been shown.
    if (nextButton_->property("tag").toInt() == 0) {
        nextButton_->setEnabled(false);
        TPackageInstaller::QuitRunningClients();
        if (!installer_.Extract())
            Show(installer_.Error());
        nextButton_->setText(Qs(LangText(80)));
        nextButton_->setProperty("tag", 1);
        nextButton_->setEnabled(true);
        return;
    }
    // Stage 1 restarts only when both hooks exist and AskYesNo answers yes. The client starts in
    // the install target folder, and the window closes in every case.
    if (dialogs_.AskYesNo && dialogs_.AskYesNo(LangText(81)) && dialogs_.StartClient)
        dialogs_.StartClient(installer_.Target());
    close();
}

void TDownloadForm::OnCancel()
{
    // Cancel extracts nothing: it shows text 78 with the package name and closes.
    Show(LangFormat(78, {installer_.Package()}));
    close();
}

} // namespace ombrix
