// Reads that need no disk. While a CachedReadsOnly scope lives on a thread, a read of a page the page cache
// does not hold fails on that thread without touching the file, and the scope records the miss. A caller can
// so run a read where it is asked and move it to a thread that may block only when the disk is needed.
#pragma once

namespace tlvd {

class CachedReadsOnly {
public:
    CachedReadsOnly();
    ~CachedReadsOnly();
    CachedReadsOnly(const CachedReadsOnly&) = delete;
    CachedReadsOnly& operator=(const CachedReadsOnly&) = delete;

    // Whether a read in the scope wanted a page that was not cached (its result is then not to be used).
    bool missed() const;

private:
    bool outer_active_;
    bool outer_missed_;
};

}  // namespace tlvd
