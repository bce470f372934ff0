#include "host/kernel/handles.h"

#include <mutex>
#include <unordered_map>

namespace kalvora::kernel {
namespace {

struct Table {
    std::mutex lock;
    uintptr_t next = 1;
    std::unordered_map<uintptr_t, std::unique_ptr<KernelObject>> objects;
};

Table& Handles() {
    static Table table;
    return table;
}

// Handles are multiples of 4 from 4 up, as the platform's are; 0 and -1 never occur.
uintptr_t Key(HANDLE handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

}  // namespace

HANDLE InsertHandle(std::unique_ptr<KernelObject> object) {
    Table& t = Handles();
    std::lock_guard guard(t.lock);
    uintptr_t key = (t.next++) * 4;
    t.objects.emplace(key, std::move(object));
    return reinterpret_cast<HANDLE>(key);
}

KernelObject* LookupHandle(HANDLE handle) {
    Table& t = Handles();
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(Key(handle));
    return it == t.objects.end() ? nullptr : it->second.get();
}

bool CloseKernelHandle(HANDLE handle) {
    std::unique_ptr<KernelObject> doomed;
    Table& t = Handles();
    {
        std::lock_guard guard(t.lock);
        auto it = t.objects.find(Key(handle));
        if (it == t.objects.end()) return false;
        doomed = std::move(it->second);
        t.objects.erase(it);
    }
    return true;  // the object is destroyed here, outside the table's lock
}

}  // namespace kalvora::kernel
