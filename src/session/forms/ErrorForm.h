#pragma once
// The error window: shows the text of a server error until "Continue...".

#include <QDialog>

class QLabel;
class QPushButton;

namespace ombrix {

class TErrorForm : public QDialog {
    Q_OBJECT
public:
    explicit TErrorForm(const QString& text, QWidget* parent = nullptr);

    // Shows the window modally and frees it when it closes.
    static void ShowError(const QString& text, QWidget* parent = nullptr);

    QLabel* Title() const { return title_; }
    QLabel* Text() const { return text_; }
    QPushButton* ContinueButton() const { return continue_; }

private:
    QLabel* title_;
    QLabel* text_;
    QPushButton* continue_;
};

} // namespace ombrix
