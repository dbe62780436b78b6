/*
 * Keeps contacts in a linear-probing hash table keyed by their JID text. Probe walks from the
 * hash's home slot until it meets the JID or an empty slot, and Find, Insert and Erase all start
 * there. Insert grows the table before it would pass half full, so Probe always meets an empty
 * slot and ends. Erase shifts later entries of the run back instead of leaving markers.
 */
#include "roster/JidIndex.h"

#include "roster/RosterModel.h"

#include <algorithm>
#include <functional>

namespace ombrix {

std::uint64_t TJidIndex::HashOf(std::string_view jid)
{
    return std::hash<std::string_view>{}(jid);
}

std::size_t TJidIndex::Probe(std::string_view jid, std::uint64_t hash) const
{
    // The mask works because the size is a power of two: 16 slots give mask 15, and hash 37 starts
    // at slot 5.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const TSlot& s = slots_[i];
        if (!s.Contact || (s.Hash == hash && s.Contact->JID == jid))
            return i;
    }
}

TNCUserRec* TJidIndex::Find(std::string_view jid) const
{
    // A table that never had an insert has no slots, so Probe must not run.
    if (size_ == 0)
        return nullptr;
    return slots_[Probe(jid, HashOf(jid))].Contact;
}

bool TJidIndex::Insert(TNCUserRec* contact)
{
    // The first insert creates 16 slots; after that, with 16 slots, the 9th insert (2*9 > 16)
    // doubles to 32.
    if (2 * (size_ + 1) > slots_.size())
        Grow();
    const std::uint64_t hash = HashOf(contact->JID);
    TSlot& s = slots_[Probe(contact->JID, hash)];
    if (s.Contact)
        return false;
    s = {hash, contact};
    ++size_;
    return true;
}

bool TJidIndex::Erase(std::string_view jid)
{
    if (size_ == 0)
        return false;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = Probe(jid, HashOf(jid));
    if (!slots_[hole].Contact)
        return false;
    // Linear probing without markers: later entries of the run move back
    // into the hole when their home slot does not lie after it.
    for (std::size_t i = (hole + 1) & mask; slots_[i].Contact; i = (i + 1) & mask) {
        const std::size_t home = slots_[i].Hash & mask;
        // Distances are taken modulo the size. Take a hole at 3 and an entry at 5 whose home is 4:
        // 1 < 2, so it stays, since moving it before its home would hide it from Probe.
        if (((i - home) & mask) >= ((i - hole) & mask)) {
            slots_[hole] = slots_[i];
            hole = i;
        }
    }
    slots_[hole] = TSlot{};
    --size_;
    return true;
}

void TJidIndex::Clear()
{
    std::fill(slots_.begin(), slots_.end(), TSlot{});
    size_ = 0;
}

void TJidIndex::Grow()
{
    std::vector<TSlot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : 2 * old.size(), TSlot{});
    const std::size_t mask = slots_.size() - 1;
    for (const TSlot& s : old) {
        if (!s.Contact)
            continue;
        std::size_t i = s.Hash & mask;
        while (slots_[i].Contact)
            i = (i + 1) & mask;
        slots_[i] = s;
    }
}

} // namespace ombrix
