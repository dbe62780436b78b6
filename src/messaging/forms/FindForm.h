#pragma once
// The find dialog of the history window: a text, "from beginning" and
// "case sensitive". The caller shows it modally and reads the three values.

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ombrix {

class TFindForm : public QDialog {
    Q_OBJECT
public:
    explicit TFindForm(QWidget* parent = nullptr);

    QLabel* PromptLabel = nullptr;
    QLineEdit* TextEdit = nullptr;
    QCheckBox* FromBeginningBox = nullptr;
    QCheckBox* CaseSensitiveBox = nullptr;
    QPushButton* FindButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

} // namespace ombrix
