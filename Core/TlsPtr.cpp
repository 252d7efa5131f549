// The TlsPtr registry and the per-thread value tables. Each thread keeps a table of values
// indexed by slot; every live table is listed so that a TlsPtr being destroyed can delete the
// values of all threads, and a thread's table deletes its own values when the thread ends.
#include "Core/TlsPtr.h"

#include <mutex>
#include <utility>
#include <vector>

struct TlsThreadTable;

namespace {

std::mutex &RegistryMutex() {
    static std::mutex *mutex = new std::mutex();  // never destroyed: thread exits may follow static teardown
    return *mutex;
}

struct Registry {
    int count = 0;
    TlsPtrBase *first = nullptr;
    TlsPtrBase *last = nullptr;
    std::vector<TlsPtrBase *> owners;  // by slot; null for a free slot
    std::vector<TlsThreadTable *> tables;
};

Registry &GetRegistry() {
    static Registry *registry = new Registry();
    return *registry;
}

// Set once this thread's table has been destroyed. Objects destroyed after that on the same
// thread (globals at process exit, other thread-local objects) must not touch the dead table.
thread_local bool tTableGone = false;

} // namespace

struct TlsThreadTable {
    std::vector<void *> values;
    bool registered = false;

    ~TlsThreadTable() {
        // Values are deleted outside the lock: a value's destructor may use other TlsPtrs.
        std::vector<std::pair<TlsPtrBase *, void *>> doomed;
        {
            std::lock_guard<std::mutex> lock(RegistryMutex());
            Registry &registry = GetRegistry();
            for (size_t slot = 0; slot < values.size(); ++slot) {
                if (values[slot] != nullptr && slot < registry.owners.size() && registry.owners[slot] != nullptr)
                    doomed.emplace_back(registry.owners[slot], values[slot]);
                values[slot] = nullptr;
            }
            for (size_t i = 0; i < registry.tables.size(); ++i) {
                if (registry.tables[i] == this) {
                    registry.tables.erase(registry.tables.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
            }
        }
        for (auto &entry : doomed)
            entry.first->DeleteValue(entry.second);
        tTableGone = true;
    }
};

namespace {

void RegisterTable(TlsThreadTable &table) {
    if (!table.registered) {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        GetRegistry().tables.push_back(&table);
        table.registered = true;
    }
}

TlsThreadTable &ThreadTable() {
    if (tTableGone) {
        // Late users after the thread's own table is gone share one table that lives for the
        // rest of the process; its values stay reachable and are never freed.
        static TlsThreadTable *lateTable = new TlsThreadTable();
        RegisterTable(*lateTable);
        return *lateTable;
    }
    thread_local TlsThreadTable table;
    RegisterTable(table);
    return table;
}

} // namespace

TlsPtrBase::TlsPtrBase() {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry &registry = GetRegistry();
    for (size_t i = 0; i < registry.owners.size(); ++i) {
        if (registry.owners[i] == nullptr) {
            mSlot = static_cast<int>(i);
            break;
        }
    }
    if (mSlot < 0) {
        mSlot = static_cast<int>(registry.owners.size());
        registry.owners.push_back(nullptr);
    }
    registry.owners[static_cast<size_t>(mSlot)] = this;
    mpPrev = registry.last;
    if (registry.last != nullptr)
        registry.last->mpNext = this;
    else
        registry.first = this;
    registry.last = this;
    ++registry.count;
}

TlsPtrBase::~TlsPtrBase() {
    // A derived TlsPtr has already unregistered; this catches classes that forgot.
    if (mSlot >= 0) {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        Registry &registry = GetRegistry();
        registry.owners[static_cast<size_t>(mSlot)] = nullptr;
        for (TlsThreadTable *table : registry.tables)
            if (static_cast<size_t>(mSlot) < table->values.size())
                table->values[static_cast<size_t>(mSlot)] = nullptr;
        if (mpPrev != nullptr) mpPrev->mpNext = mpNext; else registry.first = mpNext;
        if (mpNext != nullptr) mpNext->mpPrev = mpPrev; else registry.last = mpPrev;
        --registry.count;
        mSlot = -1;
    }
}

void TlsPtrBase::Unregister() {
    std::vector<void *> doomed;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        if (mSlot < 0)
            return;
        Registry &registry = GetRegistry();
        const size_t slot = static_cast<size_t>(mSlot);
        for (TlsThreadTable *table : registry.tables) {
            if (slot < table->values.size() && table->values[slot] != nullptr) {
                doomed.push_back(table->values[slot]);
                table->values[slot] = nullptr;
            }
        }
        registry.owners[slot] = nullptr;
        if (mpPrev != nullptr) mpPrev->mpNext = mpNext; else registry.first = mpNext;
        if (mpNext != nullptr) mpNext->mpPrev = mpPrev; else registry.last = mpPrev;
        mpPrev = mpNext = nullptr;
        --registry.count;
        mSlot = -1;
    }
    for (void *value : doomed)
        DeleteValue(value);
}

void *TlsPtrBase::GetValue() {
    if (mSlot < 0)
        return nullptr;
    TlsThreadTable &table = ThreadTable();
    const size_t slot = static_cast<size_t>(mSlot);
    if (slot >= table.values.size()) {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        table.values.resize(slot + 1, nullptr);
    }
    if (table.values[slot] == nullptr) {
        void *value = CreateValue();
        std::lock_guard<std::mutex> lock(RegistryMutex());
        table.values[slot] = value;
    }
    return table.values[slot];
}

void *TlsPtrBase::PeekValue() const {
    if (mSlot < 0)
        return nullptr;
    TlsThreadTable &table = ThreadTable();
    const size_t slot = static_cast<size_t>(mSlot);
    return slot < table.values.size() ? table.values[slot] : nullptr;
}

void TlsPtrBase::DeleteCurrentValue() {
    if (mSlot < 0)
        return;
    TlsThreadTable &table = ThreadTable();
    const size_t slot = static_cast<size_t>(mSlot);
    void *value = nullptr;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        if (slot < table.values.size()) {
            value = table.values[slot];
            table.values[slot] = nullptr;
        }
    }
    if (value != nullptr)
        DeleteValue(value);
}

void TlsPtrBase::ForEachValue(const std::function<void(void *)> &visit) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    if (mSlot < 0)
        return;
    const size_t slot = static_cast<size_t>(mSlot);
    for (TlsThreadTable *table : GetRegistry().tables)
        if (slot < table->values.size() && table->values[slot] != nullptr)
            visit(table->values[slot]);
}

int TlsPtrBase::GetRegisteredCount() {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    return GetRegistry().count;
}

TlsPtrBase *TlsPtrBase::GetFirst() {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    return GetRegistry().first;
}
