#pragma once
// The registration window, built at run time from the server's form: a
// label per field and an edit field or drop-down list per input field, at
// the places the layout gives. "Continue..." closes it with OK; the entries
// stay for a second showing when the server refuses them.

#include "session/RegFields.h"

#include <QDialog>

#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QWidget;

namespace ombrix {

class TRegForm : public QDialog {
    Q_OBJECT
public:
    explicit TRegForm(QWidget* parent = nullptr);

    // Places the controls of layout (once).
    void BuildFields(const TRegLayout& layout);
    // The server's reason for refusing the last answer; empty hides it.
    void SetReason(const std::string& text);

    // "Continue...": closes the window with OK.
    void ContinueClick();
    // The input controls' contents, in creation order.
    std::vector<TRegEntry> Entries() const;

    // The 266 lines of the country list.
    static const std::vector<QString>& Countries();

    QWidget* Fields() const { return fields_; }
    QLabel* InstructionLabel() const { return instruction_; }
    QLabel* ReasonLabel() const { return reason_; }
    QPushButton* ContinueButton() const { return continue_; }
    // (field name, control) of every generated input control.
    const std::vector<std::pair<std::string, QWidget*>>& FieldControls() const { return fieldControls_; }

private:
    QScrollArea* scroll_;
    QWidget* fields_;
    QLabel* instruction_;
    QLabel* reason_;
    QPushButton* continue_;
    std::vector<std::pair<std::string, QWidget*>> fieldControls_;
    std::vector<TRegControl> kinds_;
};

} // namespace ombrix
