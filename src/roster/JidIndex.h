#pragma once
// The contacts by address: an open-addressing table of (hash, contact) in one
// block. A large roster looks up every address as it loads; a node-based map
// costs a cache miss or two per look-up there, this table about one. Keys are
// the contacts' own JID texts, which must not change while they are listed.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ombrix {

class TNCUserRec;

class TJidIndex {
public:
    // The contact with exactly this JID, or nullptr.
    TNCUserRec* Find(std::string_view jid) const;
    // Lists the contact under its JID; false when one with that JID is listed already.
    bool Insert(TNCUserRec* contact);
    // Takes the contact with this JID out; false when none was listed.
    bool Erase(std::string_view jid);
    // Keeps the table's memory for the next roster.
    void Clear();
    std::size_t Size() const { return size_; }

private:
    struct TSlot {
        std::uint64_t Hash = 0;
        TNCUserRec* Contact = nullptr; // nullptr: empty
    };
    static std::uint64_t HashOf(std::string_view jid);
    // The slot holding jid, or the empty slot where it would go.
    std::size_t Probe(std::string_view jid, std::uint64_t hash) const;
    void Grow();

    std::vector<TSlot> slots_; // a power of two in size, at most half full
    std::size_t size_ = 0;
};

} // namespace ombrix
