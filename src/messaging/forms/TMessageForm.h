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

    // IReadWindow
    void FillRead(const TReadContent& content) override;
    void ShowWindow() override;
    void UpdateWaitingCount() override;

    // Event handlers.
    void Button1Click(); // send
    void Button2Click(); // close
    void Button3Click(); // reply
    void Button7Click(); // forward
    void Button6Click(); // next
    void ToolButton4Click();
    void BoldBtnClick();
    void ItalicBtnClick();
    void UnderlineBtnClick();
    void FontSizeBoxChange();
    void ColorBoxChange();
    void Memo1SelectionChange();
    void Edit3Change();

    // The body as formatting runs, and back.
    std::vector<TTextRun> BodyRuns() const;
    void SetBody(const std::vector<TTextRun>& runs);

    bool ReadMode() const { return readMode_; }
    bool Take() const { return take_; }
    std::uint64_t ContactUid() const { return contactUid_; }
    const QDateTime& Stamp() const { return stamp_; }

    QLabel* Label3 = nullptr;
    QComboBox* Edit3 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* LabelDate = nullptr;
    QLabel* LabelTime = nullptr;
    QLabel* Label2 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QAction* BoldBtn = nullptr;
    QAction* ItalicBtn = nullptr;
    QAction* UnderlineBtn = nullptr;
    QAction* UndoBtn = nullptr;
    QAction* CutBtn = nullptr;
    QAction* CopyBtn = nullptr;
    QAction* PasteBtn = nullptr;
    QComboBox* ColorBox = nullptr;
    QComboBox* FontSizeBox = nullptr;
    QAction* ToolButton4 = nullptr;
    QTextEdit* Memo1 = nullptr;
    QFrame* Panel1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button5 = nullptr;
    QFrame* Panel1read = nullptr;
    QPushButton* Button8 = nullptr;
    QPushButton* Button7 = nullptr;
    QPushButton* Button9 = nullptr;
    QPushButton* Button12 = nullptr;
    QPushButton* Button10 = nullptr;
    QPushButton* Button11 = nullptr;
    QFrame* PanelAdv = nullptr;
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
    std::string confirm_;
    bool plainOnly_ = false;
    bool updating_ = false;
    bool readMode_ = false;
    bool pickReceiver_ = false;
    QString receiverHint_;
};

} // namespace ombrix
