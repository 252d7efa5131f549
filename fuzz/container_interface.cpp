// Fuzzes the reflected containers through ContainerInterface alone: each input byte pair picks an
// operation and an index (often out of range) on a DCArray, Set, Map and Deque, and every
// container is checked against a standard-library model after each step. The sanitizers catch
// any access outside a container; a disagreement with the model traps.
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Deque.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// Indices cluster around the valid range so that both edges are exercised.
int PickIndex(uint8_t b, int count) { return int(int8_t(b)) % (count + 3) - (b & 1 ? 1 : 0); }

void CheckWalk(ContainerInterface &c, const std::vector<int> &expected) {
    Check(c.GetNumElements() == int(expected.size()));
    for (int i = 0; i < c.GetNumElements(); ++i) {
        void *e = c.GetElement(i);
        Check(e != nullptr && *static_cast<int *>(e) == expected[size_t(i)]);
    }
    if (c.GetNumElements() > 0) {
        ContainerIterator it = c.CreateIterator();
        size_t i = 0;
        do {
            Check(i < expected.size() && *static_cast<int *>(c.IteratorGetElement(it)) == expected[i]);
            ++i;
        } while (c.IteratorNext(it));
        Check(i == expected.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DCArray<int> array;
    Set<int> set;
    Map<int, int> map;
    Deque<int> deque;
    std::vector<int> arrayModel;
    std::set<int> setModel;
    std::map<int, int> mapModel;
    std::deque<int> dequeModel;

    for (size_t pos = 0; pos + 1 < size; pos += 2) {
        const uint8_t op = data[pos] % 6;
        const uint8_t arg = data[pos + 1];
        int value = int(arg % 16);

        // DCArray: inserts at [0, count], removes (past the end: the last), sets in range.
        int n = int(arrayModel.size());
        int i = PickIndex(arg, n);
        ContainerInterface &a = array;
        switch (op) {
        case 0: {
            bool ok = a.AddElement(i, nullptr, &value, nullptr);
            Check(ok == (i >= 0 && i <= n));
            if (ok)
                arrayModel.insert(arrayModel.begin() + i, value);
            break;
        }
        case 1: {
            bool ok = a.RemoveElement(i);
            Check(ok == (n > 0 && i >= 0));
            if (ok)
                arrayModel.erase(arrayModel.begin() + (i < n ? i : n - 1));
            break;
        }
        case 2: {
            bool ok = a.SetElement(i, nullptr, (arg & 2) ? &value : nullptr, nullptr);
            Check(ok == (i >= 0 && i < n));
            if (ok)
                arrayModel[size_t(i)] = (arg & 2) ? value : 0;
            break;
        }
        case 3: {
            int newCount = int(arg % 8);
            if (newCount > 0 && a.Resize(newCount))
                arrayModel.resize(size_t(newCount));
            break;
        }
        case 4:
            // Adds one of the array's own elements, which growth would move.
            if (n > 0 && a.AddElement(n, nullptr, a.GetElement(n - 1), nullptr))
                arrayModel.push_back(arrayModel.back());
            break;
        default:
            a.ClearElements();
            arrayModel.clear();
        }
        CheckWalk(a, arrayModel);

        // Set, Map and Deque: adds ignore the index; removals take an index in range only.
        ContainerInterface &s = set, &m = map, &d = deque;
        int key = int((arg >> 4) % 8);
        if (op < 3) {
            Check(s.AddElement(i, nullptr, &value, nullptr) == setModel.insert(value).second);
            Check(m.AddElement(i, &key, &value, nullptr));
            mapModel[key] = value;
            Check(d.AddElement(i, nullptr, &value, nullptr));
            dequeModel.push_back(value);
        } else {
            int si = PickIndex(arg, int(setModel.size()));
            bool sOk = s.RemoveElement(si);
            Check(sOk == (si >= 0 && si < int(setModel.size())));
            if (sOk)
                setModel.erase(std::next(setModel.begin(), si));
            int mi = PickIndex(arg, int(mapModel.size()));
            bool mOk = m.RemoveElement(mi);
            Check(mOk == (mi >= 0 && mi < int(mapModel.size())));
            if (mOk)
                mapModel.erase(std::next(mapModel.begin(), mi));
            int di = PickIndex(arg, int(dequeModel.size()));
            bool dOk = d.RemoveElement(di);
            Check(dOk == (di >= 0 && di < int(dequeModel.size())));
            if (dOk)
                dequeModel.erase(dequeModel.begin() + di);
        }
        CheckWalk(s, std::vector<int>(setModel.begin(), setModel.end()));
        std::vector<int> mapValues;
        for (const auto &entry : mapModel)
            mapValues.push_back(entry.second);
        CheckWalk(m, mapValues);
        CheckWalk(d, std::vector<int>(dequeModel.begin(), dequeModel.end()));
        Check(m.GetElement(int(mapModel.size())) == nullptr && s.GetElement(-1) == nullptr);
    }
    return 0;
}
