/*
 * Builds a modal registration dialog whose input controls are created at run time from a
 * TRegLayout. The constructor lays out the fixed parts: a logo, a green title, the instruction
 * text, a hidden red reason label, a scroll area and the Continue button. BuildFields places
 * labels and controls at absolute positions inside the scrolled fields_ widget and records each
 * input control in the parallel vectors fieldControls_ and kinds_. Entries reads those two vectors
 * back once the dialog has closed. SetReason can be called between showings to show or hide the
 * server's refusal text.
 */
#include "session/forms/RegForm.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/QtText.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Icons.h"

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// The resources live in a static library: they are registered on first use.
static void InitResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in this free function outside
    // ombrix; Countries calls it before opening ":/text/COUNTRY".
    Q_INIT_RESOURCE(resources);
}

namespace ombrix {

// fields_ is created without a parent and gets one when scroll_->setWidget takes it. Every other
// widget is a child of the dialog, so Qt deletes them all with it.
TRegForm::TRegForm(QWidget* parent)
    : QDialog(parent), scroll_(new QScrollArea(this)), fields_(new QWidget), instruction_(new QLabel(this)),
      reason_(new QLabel(this)), continue_(new QPushButton(this))
{
    setModal(true);
    setFont(platform::ToQFont(Settings.DialogFont));
    setWindowTitle(LangQs(117));

    auto* logo = new QLabel(this);
    logo->setPixmap(platform::IconByName(QStringLiteral("NORMAL")).pixmap(40, 40));
    auto* title = new QLabel(LangQs(118), this);
    title->setObjectName(QStringLiteral("TitleLabel"));
    title->setFont(platform::ToQFont(Settings.TitleFont));
    // Only the title's WindowText colour is changed, to dark green (0, 128, 0); its other palette
    // roles stay as inherited.
    QPalette colours = title->palette();
    colours.setColor(QPalette::WindowText, QColor(0, 128, 0));
    title->setPalette(colours);
    auto* header = new QHBoxLayout;
    header->addWidget(logo);
    header->addWidget(title, 1);

    // Server texts are shown as they are, never as markup.
    instruction_->setTextFormat(Qt::PlainText);
    instruction_->setWordWrap(true);
    instruction_->setText(LangQs(119));
    reason_->setObjectName(QStringLiteral("ReasonLabel"));
    reason_->setTextFormat(Qt::PlainText);
    reason_->setWordWrap(true);
    QPalette red = reason_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    reason_->setPalette(red);
    // The reason label starts hidden and appears only when SetReason gets non-empty text.
    reason_->hide();

    scroll_->setWidget(fields_);
    // With resizing off, fields_ keeps the size BuildFields gives it, so the scroll area shows
    // scroll bars for a large form instead of squeezing the absolutely placed controls.
    scroll_->setWidgetResizable(false);
    scroll_->setMinimumSize(320, 260);

    continue_->setText(LangQs(120));
    continue_->setDefault(true);
    // ContinueClick only accepts, so exec() returns QDialog::Accepted; the typed values are then
    // read with Entries.
    connect(continue_, &QPushButton::clicked, this, &TRegForm::ContinueClick);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(instruction_);
    layout->addWidget(reason_);
    // Stretch factor 1 gives all spare height to the scroll area rather than to the labels.
    layout->addWidget(scroll_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(continue_);
    layout->addLayout(buttons);
}

// The list is a function-local static, built once on the first call with thread-safe
// initialisation. The file is decoded as UTF-8 and split on CRLF with empty lines dropped, so
// "A\r\n\r\nB\r\n" gives two entries; an unreadable resource gives an empty list.
const std::vector<QString>& TRegForm::Countries()
{
    static const std::vector<QString> lines = [] {
        InitResources();
        std::vector<QString> out;
        QFile file(QStringLiteral(":/text/COUNTRY"));
        if (file.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(file.readAll());
            for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
                out.push_back(line);
        }
        return out;
    }();
    return lines;
}

// Each field gets a label at (10, LabelTop), bold when Required, and optionally an input control
// at (10, ControlTop), Width wide and 21 high. bottom and right grow to cover everything placed.
// For example, ControlTop 40 with Width 250 raises bottom to 64 and right to 260, so fields_ ends
// up 270×69.
void TRegForm::BuildFields(const TRegLayout& layout)
{
    // With no Instructions, the label keeps the LangQs(119) text set in the constructor.
    if (!layout.Instructions.empty())
        instruction_->setText(Qs(layout.Instructions));
    // controls is indexed by position in layout.Fields, so TabOrder entries refer to field
    // positions; a field without a control leaves nullptr there.
    std::vector<QWidget*> controls(layout.Fields.size(), nullptr);
    int bottom = 5;
    int right = 200;
    for (std::size_t i = 0; i < layout.Fields.size(); ++i) {
        const TRegField& f = layout.Fields[i];
        auto* label = new QLabel(fields_);
        label->setTextFormat(Qt::PlainText);
        label->setText(Qs(f.Caption));
        QFont bold = label->font();
        bold.setBold(f.Required);
        label->setFont(bold);
        label->adjustSize();
        label->move(10, f.LabelTop);
        // A label is counted as 15 pixels high when computing bottom.
        bottom = std::max(bottom, f.LabelTop + 15);

        QWidget* control = nullptr;
        switch (f.Control) {
        case TRegControl::Edit:
        case TRegControl::Password: {
            auto* edit = new QLineEdit(fields_);
            if (f.Control == TRegControl::Password)
                edit->setEchoMode(QLineEdit::Password);
            control = edit;
            break;
        }
        case TRegControl::Country: {
            auto* box = new QComboBox(fields_);
            // A fixed first item precedes the countries, so the countries start at index 1. With
            // setCurrentIndex(-1) nothing is selected, and Entries reports -1 until the user
            // picks.
            box->addItem(QStringLiteral("staty..."));
            for (const QString& c : Countries())
                box->addItem(c);
            box->setCurrentIndex(-1);
            control = box;
            break;
        }
        case TRegControl::Option: {
            auto* box = new QComboBox(fields_);
            for (const TRegOption& o : f.Options)
                box->addItem(Qs(o.Caption), o.Value);
            box->setCurrentIndex(-1);
            control = box;
            break;
        }
        case TRegControl::None: break;
        }
        // A None field gets only its label and no entry in fieldControls_ or kinds_, so Entries
        // skips it.
        if (!control)
            continue;
        control->setObjectName(Qs(f.Name));
        control->setGeometry(10, f.ControlTop, f.Width, 21);
        bottom = std::max(bottom, f.ControlTop + 24);
        right = std::max(right, 10 + f.Width);
        controls[i] = control;
        // fieldControls_ and kinds_ grow together; Entries pairs them by index.
        fieldControls_.emplace_back(f.Name, control);
        kinds_.push_back(f.Control);
    }
    QWidget* previous = nullptr;
    // Consecutive TabOrder entries are chained with setTabOrder, and the first one receives the
    // focus.
    for (int index : layout.TabOrder) {
        if (previous)
            QWidget::setTabOrder(previous, controls[index]);
        previous = controls[index];
    }
    if (!layout.TabOrder.empty())
        controls[layout.TabOrder.front()]->setFocus();
    // A margin of 10 on the right and 5 below the furthest control.
    fields_->resize(right + 10, bottom + 5);
}

// An empty text hides the label, and the layout closes the gap it leaves.
void TRegForm::SetReason(const std::string& text)
{
    reason_->setText(Qs(text));
    reason_->setVisible(!text.empty());
}

void TRegForm::ContinueClick()
{
    accept();
}

// A line edit yields Text. A combo box yields Selected, its current index, and Value, its item
// data as an int, or -1 when nothing is selected. Country items carry no data, so their Value
// comes out as 0 from the empty QVariant.
std::vector<TRegEntry> TRegForm::Entries() const
{
    std::vector<TRegEntry> out;
    for (std::size_t i = 0; i < fieldControls_.size(); ++i) {
        TRegEntry e;
        e.Name = fieldControls_[i].first;
        e.Control = kinds_[i];
        if (auto* edit = qobject_cast<QLineEdit*>(fieldControls_[i].second)) {
            e.Text = StdString(edit->text());
        } else if (auto* box = qobject_cast<QComboBox*>(fieldControls_[i].second)) {
            e.Selected = box->currentIndex();
            e.Value = e.Selected < 0 ? -1 : box->currentData().toInt();
        }
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace ombrix
