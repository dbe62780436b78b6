#pragma once
// The status description window: one line of text, OK or Cancel.

#include <QDialog>

#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ombrix {

class TPresEditForm : public QDialog {
    Q_OBJECT
public:
    explicit TPresEditForm(const QString& text, QWidget* parent = nullptr);

    // Modal; the typed text on OK, nothing on Cancel.
    static std::optional<std::string> Execute(const std::string& initial, QWidget* parent = nullptr);

    QLabel* PromptLabel = nullptr;
    QLineEdit* StatusEdit = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

} // namespace ombrix
