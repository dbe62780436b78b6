#pragma once
// The status window: time-stamped lines the user can open from the main menu.

#include <QWidget>

class QListWidget;
class QLabel;

namespace ombrix {

class TInfoForm : public QWidget {
    Q_OBJECT
public:
    explicit TInfoForm(QWidget* parent = nullptr);

    void AddStatusLine(const QString& text);
    QStringList Lines() const;

    // The one status window of the process, while it exists.
    static TInfoForm* Instance();

private:
    QListWidget* list_;
    QLabel* statusBar_;
};

} // namespace ombrix
