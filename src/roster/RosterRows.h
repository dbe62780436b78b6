#pragma once
// The rows of the contact list: each a text that starts with a five-character
// key, and an optional object (a contact or a group) named by its Uid, so a
// row never holds a freed record. Rows stay sorted by their text ignoring
// letter case; equal texts keep the order they were added in. The contact
// list widget shows this model; the display role is the text after the key.

#include <QAbstractListModel>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

class TGroupRec;
class TNCUserRec;
class TRosterModel;

struct TRowObject {
    enum Kind : std::uint8_t { None, Contact, Group };
    Kind Type = None;
    std::uint64_t Uid = 0;
    bool operator==(const TRowObject&) const = default;
};

struct TRosterRow {
    std::string Text;
    std::string SortKey; // Text with letter case folded
    TRowObject Object;
};

// Case-folded form used for ordering (ASCII fast path, Unicode folding otherwise).
std::string FoldForSort(std::string_view text);

class TRosterRows : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { RowTextRole = Qt::UserRole + 1, ContactUidRole, GroupUidRole };

    // The rows name records of this model.
    explicit TRosterRows(const TRosterModel& model, QObject* parent = nullptr);

    const TRosterModel& Model() const { return model_; }

    int Count() const { return static_cast<int>(rows_.size()); }
    const TRosterRow& At(int index) const { return *rows_[static_cast<std::size_t>(index)]; }
    const std::string& Text(int index) const { return At(index).Text; }
    // The live record of a row, or nullptr (no object, or freed).
    TNCUserRec* ContactAt(int index) const;
    TGroupRec* GroupAt(int index) const;

    // Index of the new row.
    int Insert(std::string text, TRowObject object);
    void Remove(int index);
    void Clear();
    // First row whose object is this, or -1.
    int IndexOf(TRowObject object) const;
    // Asks the view to redraw one row; nothing for an index outside the rows.
    void Repaint(int index);
    void RepaintAll();

    // A batch replaces every row at once (a rebuild): rows added between
    // Begin and End are sorted once and shown together.
    void BeginBatch();
    void EndBatch();
    bool InBatch() const { return batch_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // Rows live in blocks, so that a rebuild makes and frees a few blocks
    // rather than a row at a time; a removed row's place is used again.
    class TRowStore {
    public:
        TRosterRow* New(TRosterRow row);
        void Delete(TRosterRow* row);
        void Clear();

    private:
        static constexpr std::size_t BlockRows = 512;
        std::vector<std::unique_ptr<TRosterRow[]>> blocks_;
        std::size_t usedInLast_ = BlockRows;
        std::vector<TRosterRow*> free_;
    };

    // Stable, by SortKey.
    void SortRows();

    const TRosterModel& model_;
    TRowStore store_;
    std::vector<TRosterRow*> rows_; // by pointer: inserts move little
    bool batch_ = false;
};

} // namespace ombrix
