#include "roster/RosterRows.h"

#include "platform/QtText.h"
#include "roster/RosterModel.h"

#include <QString>

#include <algorithm>
#include <new>

namespace ombrix {

std::string FoldForSort(std::string_view text)
{
    std::string out(text);
    bool ascii = true;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            ascii = false;
            break;
        }
        if (u >= 'A' && u <= 'Z')
            c = static_cast<char>(u + 32);
    }
    if (ascii)
        return out;
    return StdString(Qs(text).toCaseFolded());
}

TRosterRows::TRosterRows(const TRosterModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {}

TNCUserRec* TRosterRows::ContactAt(int index) const
{
    if (index < 0 || index >= Count() || At(index).Object.Type != TRowObject::Contact)
        return nullptr;
    return model_.FindUserById(At(index).Object.Uid);
}

TGroupRec* TRosterRows::GroupAt(int index) const
{
    if (index < 0 || index >= Count() || At(index).Object.Type != TRowObject::Group)
        return nullptr;
    return model_.FindGroupById(At(index).Object.Uid);
}

TRosterRow* TRosterRows::TRowStore::New(TRosterRow row)
{
    TRosterRow* slot = nullptr;
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        if (usedInLast_ == BlockRows) {
            blocks_.push_back(std::make_unique<TRosterRow[]>(BlockRows));
            usedInLast_ = 0;
        }
        slot = &blocks_.back()[usedInLast_++];
    }
    *slot = std::move(row);
    return slot;
}

void TRosterRows::TRowStore::Delete(TRosterRow* row)
{
    *row = TRosterRow{};
    free_.push_back(row);
}

void TRosterRows::TRowStore::Clear()
{
    blocks_.clear();
    free_.clear();
    usedInLast_ = BlockRows;
}

int TRosterRows::Insert(std::string text, TRowObject object)
{
    std::string key = FoldForSort(text);
    const auto pos = batch_ ? rows_.end()
                            : std::upper_bound(rows_.begin(), rows_.end(), key,
                                               [](const std::string& k, const TRosterRow* r) { return k < r->SortKey; });
    const int index = static_cast<int>(pos - rows_.begin());
    if (!batch_)
        beginInsertRows({}, index, index);
    TRosterRow* row = store_.New(TRosterRow{std::move(text), std::move(key), object});
    try {
        rows_.insert(pos, row);
    } catch (const std::bad_alloc&) {
        store_.Delete(row);
        throw;
    }
    if (!batch_)
        endInsertRows();
    return index;
}

void TRosterRows::Remove(int index)
{
    if (index < 0 || index >= Count())
        return;
    if (!batch_)
        beginRemoveRows({}, index, index);
    store_.Delete(rows_[static_cast<std::size_t>(index)]);
    rows_.erase(rows_.begin() + index);
    if (!batch_)
        endRemoveRows();
}

void TRosterRows::Clear()
{
    if (!batch_)
        beginResetModel();
    rows_.clear();
    store_.Clear();
    if (!batch_)
        endResetModel();
}

int TRosterRows::IndexOf(TRowObject object) const
{
    if (object.Type == TRowObject::None)
        return -1;
    for (int i = 0; i < Count(); ++i)
        if (rows_[static_cast<std::size_t>(i)]->Object == object)
            return i;
    return -1;
}

void TRosterRows::Repaint(int index)
{
    if (index < 0 || index >= Count() || batch_)
        return;
    const QModelIndex i = this->index(index);
    emit dataChanged(i, i);
}

void TRosterRows::RepaintAll()
{
    if (!rows_.empty() && !batch_)
        emit dataChanged(index(0), index(Count() - 1));
}

void TRosterRows::BeginBatch()
{
    if (batch_)
        return;
    beginResetModel();
    batch_ = true;
}

namespace {

// The first 16 bytes of a key as two numbers that order as the bytes do.
struct TKeyPrefix {
    std::uint64_t High = 0, Low = 0;
    explicit TKeyPrefix(const std::string& key)
    {
        const std::size_t n = std::min<std::size_t>(key.size(), 16);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t& part = i < 8 ? High : Low;
            part |= std::uint64_t{static_cast<unsigned char>(key[i])} << (8 * (7 - i % 8));
        }
    }
};

} // namespace

void TRosterRows::SortRows()
{
    // Rows are reached by pointer; comparing their keys in place would visit
    // every row again at each step of the sort. Most comparisons are settled by
    // a copy of the keys' first bytes, kept side by side.
    struct TEntry {
        TKeyPrefix Prefix;
        std::uint32_t Index;
    };
    std::vector<TEntry> entries;
    entries.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i)
        entries.push_back({TKeyPrefix(rows_[i]->SortKey), static_cast<std::uint32_t>(i)});
    std::stable_sort(entries.begin(), entries.end(), [this](const TEntry& a, const TEntry& b) {
        if (a.Prefix.High != b.Prefix.High)
            return a.Prefix.High < b.Prefix.High;
        if (a.Prefix.Low != b.Prefix.Low)
            return a.Prefix.Low < b.Prefix.Low;
        return rows_[a.Index]->SortKey < rows_[b.Index]->SortKey;
    });
    std::vector<TRosterRow*> sorted;
    sorted.reserve(rows_.size());
    for (const TEntry& e : entries)
        sorted.push_back(rows_[e.Index]);
    rows_ = std::move(sorted);
}

void TRosterRows::EndBatch()
{
    if (!batch_)
        return;
    SortRows();
    batch_ = false;
    endResetModel();
}

int TRosterRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

QVariant TRosterRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return {};
    const TRosterRow& row = At(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return Qs(row.Text.size() > 5 ? row.Text.substr(5) : std::string());
    case RowTextRole:
        return Qs(row.Text);
    case ContactUidRole:
        return row.Object.Type == TRowObject::Contact ? QVariant::fromValue<qulonglong>(row.Object.Uid) : QVariant();
    case GroupUidRole:
        return row.Object.Type == TRowObject::Group ? QVariant::fromValue<qulonglong>(row.Object.Uid) : QVariant();
    default:
        return {};
    }
}

} // namespace ombrix
