#pragma once
// TSubscribeForm: a subscription request of another user to authorize or
// reject (mode 0), or the user's own request to a contact (mode 1). Several
// may be open at once; each deletes itself when closed. The window keeps the
// contact's address, not the record, which may go meanwhile.


#include <QWidget>

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ombrix {

class TNCUserRec;
class TRosterEdits;
class TXMLParser;

class TSubscribeForm : public QWidget {
    Q_OBJECT
public:
    enum Mode { IncomingRequest = 0, OwnRequest = 1 };

    // Opens the queued request (a "subscribe" presence) of its sender and
    // consumes it. Nullptr when the sender is not in the roster.
    static TSubscribeForm* OpenSubscriptionRequest(const TXMLParser& stanza, TRosterEdits& edits,
                                                  QWidget* parent = nullptr);
    // The user's own request to the contact; nullptr without one.
    static TSubscribeForm* OpenOwnRequest(const TNCUserRec* contact, TRosterEdits& edits, QWidget* parent = nullptr);

    int FormMode() const { return mode_; }
    const std::string& JID() const { return jid_; }

    QLabel* LogoImage;
    QLabel* TitleLabel;
    QLabel* QuestionLabel;
    QLabel* TextCaption;
    QPlainTextEdit* TextEdit;
    QCheckBox* AddBox;
    QCheckBox* RequestBox;
    QPushButton* OkButton;
    QPushButton* CancelButton;

    void OnOk();
    void OnCancel();

protected:
    // Escape answers as the cancel button does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    TSubscribeForm(Mode mode, std::string jid, TRosterEdits& edits, QWidget* parent);
    void OnAddBoxClicked();
    void OnRequestBoxClicked();

    Mode mode_;
    std::string jid_;
    TRosterEdits& edits_;
};

} // namespace ombrix
