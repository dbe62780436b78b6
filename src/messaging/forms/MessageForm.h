#pragma once
// TMessageForm: reads one received message (read mode) or writes one
// (compose mode, also reached by reply and forward). Frees itself on close.
// A message shown with take owes the server one confirmation, sent when the
// window lets go of it (close, reply, forward, NEXT >>).

#include "messaging/MessageMarkup.h"
#include "messaging/Messaging.h"

#include <QDateTime>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QTextCharFormat;
class QPushButton;
class QTextEdit;
class QToolBar;

namespace ombrix {

class TNCUserRec;

class TMessageForm : public QWidget, public IReadWindow {
    Q_OBJECT
public:
    static constexpr int MaxBodyLength = 2048;
    static constexpr unsigned EditColor = 0xC6FFFF;   // light cyan, 0xRRGGBB
    static constexpr unsigned SubjectColor = 0xFFFFD2; // light yellow

    explicit TMessageForm(TMessaging& messaging, QWidget* parent = nullptr);
    ~TMessageForm() override;

    // A new compose window for the contact, shown.
    static TMessageForm* Compose(TMessaging& messaging, const TNCUserRec& contact);
    // Makes the banner each new window shows in BannerPanel (468 x 60); none
    // when unset. The client sets it once the banner downloads exist.
    static std::function<QWidget*(QWidget* parent)> MakeBanner;

    // IReadWindow
    void FillRead(const TReadContent& content) override;
    void ShowWindow() override;
    void UpdateWaitingCount() override;

    // Event handlers.
    void OnSend();
    void OnClose();
    void OnReply();
    void OnForward();
    // "NEXT >>": the contact's next queued message in this window.
    void OnNext();
    void OnPrint();
    // The contact's history window.
    void OnHistory();
    void OnBold();
    void OnItalic();
    void OnUnderline();
    void OnFontSizeChange();
    void OnColorChange();
    void OnCaretFormatChange();
    void OnReceiverEdited();

    // The body as formatting runs, and back.
    std::vector<TTextRun> BodyRuns() const;
    void SetBody(const std::vector<TTextRun>& runs);

    bool ReadMode() const { return readMode_; }
    bool Take() const { return take_; }
    std::uint64_t ContactUid() const { return contactUid_; }
    const QDateTime& Stamp() const { return stamp_; }

    QLabel* ToCaption = nullptr;
    QComboBox* ToBox = nullptr;
    QLabel* FromCaption = nullptr;
    QLineEdit* FromEdit = nullptr;
    QLabel* SubjectCaption = nullptr;
    QLineEdit* SubjectEdit = nullptr;
    QLabel* DateLabel = nullptr;
    QLabel* TimeLabel = nullptr;
    QLabel* BodyCaption = nullptr;
    QToolBar* FormatBar = nullptr;
    QAction* BoldButton = nullptr;
    QAction* ItalicButton = nullptr;
    QAction* UnderlineButton = nullptr;
    QAction* UndoButton = nullptr;
    QAction* CutButton = nullptr;
    QAction* CopyButton = nullptr;
    QAction* PasteButton = nullptr;
    QComboBox* ColorBox = nullptr;
    QComboBox* FontSizeBox = nullptr;
    QAction* PrintButton = nullptr;
    QTextEdit* BodyEdit = nullptr;
    QFrame* ComposeButtons = nullptr;
    QPushButton* SendButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* HistoryButton = nullptr;
    QFrame* ReadButtons = nullptr;
    QPushButton* ReadCloseButton = nullptr;
    QPushButton* ForwardButton = nullptr;
    QPushButton* ReplyButton = nullptr;
    QPushButton* NextButton = nullptr;
    QPushButton* ReadPrintButton = nullptr;
    QPushButton* ReadHistoryButton = nullptr;
    QFrame* BannerPanel = nullptr;
    // Why the last send failed; hidden otherwise.
    QLabel* StatusLabel = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void SetStampLabels();
    void ReleaseMessage();
    void ToCompose(bool quote, const char* marker, const char* prefix);
    void ComposeMode(bool compose);
    void SetReceiver(const TNCUserRec& contact);
    void ApplyFormat(const std::function<void(QTextCharFormat&)>& change);
    void LimitBody();
    void ShowStatus(const QString& text);

    TMessaging& messaging_;
    std::uint64_t contactUid_ = 0;
    std::string contactJid_;
    QDateTime stamp_;
    bool take_ = false;
    TConfirmation confirm_;
    bool plainOnly_ = false;
    bool updating_ = false;
    bool readMode_ = false;
    bool pickReceiver_ = false;
    QString receiverHint_;
};

} // namespace ombrix
