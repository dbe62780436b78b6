#pragma once
// Saves a window's picture as <test binary's folder>/artifacts/<name>.png,
// for people to look at; fails the test when it cannot be written.

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace ombrix::test {

inline void Screenshot(QWidget& window, const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + "/artifacts";
    QDir().mkpath(dir);
    EXPECT_TRUE(window.grab().save(dir + "/" + name + ".png")) << name.toStdString();
}

} // namespace ombrix::test
