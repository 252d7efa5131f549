// Table library: find and contains (with the "__eq" rule), concat's error naming the type,
// insert/remove positions, maxn, setn, and sort against a reference order.
#include "Lib_Support.h"

#include <algorithm>
#include <random>
#include <sstream>
#include <vector>

namespace {

// Fixed cases pin the results and error texts of the table functions. The two randomised tests
// instead generate a Lua program and, alongside it, the text it should return, worked out on a C++
// vector; one Run then compares the two. Their generators have fixed seeds, so a failing program
// comes out the same again.
class LibTable : public LibTest {};

TEST_F(LibTable, FindAndContains) {
    // The search covers any key, not just the list part, so {a = 1} yields 'a'. Values are
    // compared without conversion: the string '1' does not find the number 1. In the first "__eq"
    // case the handler sees 'miss' and then 'hit', hence two calls.
    const ScriptCase cases[] = {
        {"return table.find({10, 20, 30}, 20)", "2"},
        {"return table.find({a = 1}, 1)", "a"},
        {"return table.find({}, 1), table.find({1})", "nil|nil"},
        {"return table.contains({1}), table.contains({1, 2}, 2), table.contains({'x'}, 'y')", "false|true|false"},
        {"return table.find({1, 2}, '1')", "nil"},
        // a table sought with "__eq" is compared through it even with a string element
        {"local calls = 0 local key = setmetatable({}, {__eq = function(a, b) calls = calls + 1 return b == 'hit' end}) "
         "return table.contains({'miss', 'hit'}, key), calls",
         "true|2"},
        // the element being the table does not call the handler for a string sought
        {"local calls = 0 local e = setmetatable({}, {__eq = function() calls = calls + 1 return true end}) "
         "return table.contains({e}, 'x'), calls",
         "false|0"},
        {"return pcall(table.find, 1, 2)", "false|bad argument #1 to '?' (table expected, got number)"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibTable, ConcatInsertRemove) {
    // An insert at 10 into three elements stores the value there and fills no gap, so the length
    // stays 3. A remove that finds nothing returns no value at all, which select('#') shows as 0.
    // maxn looks at every numeric key, even 20.5, and gives 0 when there is none.
    const ScriptCase cases[] = {
        {"return table.concat({1, 2, 3}, ', ')", "1, 2, 3"},
        {"return table.concat({}) == '', table.concat({1, 2}, '-', 2, 1) == ''", "true|true"},
        {"return table.concat({'a', 'b', 'c'}, '', 2, 3)", "bc"},
        {"return table.concat({0.5, 'x'})", "0.5x"},
        {"return pcall(table.concat, {1, {}, 3})", "false|invalid value (table) at index 2 in table for 'concat'"},
        {"return pcall(table.concat, {1, 2}, ',', 1, 3)", "false|invalid value (nil) at index 3 in table for 'concat'"},
        {"local t = {1, 2, 3} table.insert(t, 10, 'x') return #t, t[10], t[4]", "3|x|nil"},
        {"local t = {1, 2, 3} table.insert(t, 1, 0) return table.concat(t, ',')", "0,1,2,3"},
        {"local t = {} table.insert(t, 'a') table.insert(t, 'b') return table.concat(t)", "ab"},
        {"return pcall(table.insert, {}, 1, 2, 3)", "false|wrong number of arguments to 'insert'"},
        {"return select('#', table.remove({}))", "0"},
        {"local t = {1, 2, 3} return table.remove(t, 1), table.concat(t, ',')", "1|2,3"},
        {"local t = {1, 2, 3} return table.remove(t), #t", "3|2"},
        {"local t = {1, 2, 3} return select('#', table.remove(t, 7)), #t", "0|3"},
        {"return table.maxn({1, 2, [10] = 1, [20.5] = 1}), table.maxn({a = 1})", "20.5|0"},
        {"return table.getn({1, 2})", "2"},
        {"return pcall(table.setn, {}, 1)", "false|'setn' is obsolete"},
        {"local r = table.foreachi({5, 6, 7}, function(i, v) if v == 6 then return i end end) return r", "2"},
        {"return table.foreach({a = 1}, function(k, v) return k .. v end)", "a1"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

// Random inserts and removes at every kind of position, against the same edits of a list: the
// list's contents and length after every step. The table starts either in its array part or with
// its integer keys in the hash part (assigned from the last down), so the shifts also cross
// rebuilds of the table.
TEST_F(LibTable, InsertAndRemoveMatchAList) {
    std::mt19937 rng(105);
    for (bool fromTheEnd : {false, true}) {
        // Lua sizes its tables in powers of two, so counts such as 8, 9 and 33 start the edits at
        // or just past a full table.
        for (int n : {0, 1, 2, 5, 8, 9, 33}) {
            std::vector<int> list;
            std::ostringstream code;
            // The script collects its results in out, and the stream expected receives the
            // matching text step by step, so both must be extended in the same order.
            code << "local t = {} local out = {} ";
            if (fromTheEnd) {
                code << "for i = " << n << ", 1, -1 do t[i] = i * 10 end ";
            } else {
                code << "for i = 1, " << n << " do t[i] = i * 10 end ";
            }
            for (int i = 1; i <= n; i++)
                list.push_back(i * 10);
            std::ostringstream expected;
            for (int step = 0; step < 40; step++) {
                int value = 1000 + step;
                // Taken before the edit, so the positions drawn below refer to the list as the
                // script will find it at this step.
                int size = static_cast<int>(list.size());
                switch (rng() % 4) {
                case 0:
                    code << "table.insert(t, " << value << ") ";
                    list.push_back(value);
                    break;
                case 1: {
                    // Gives 1 to size + 1, the last being a plain append. Lua counts from 1 and
                    // the vector from 0, hence pos - 1.
                    int pos = 1 + static_cast<int>(rng() % static_cast<unsigned>(size + 1));
                    code << "table.insert(t, " << pos << ", " << value << ") ";
                    list.insert(list.begin() + (pos - 1), value);
                    break;
                }
                case 2:
                    // The inner parentheses turn the call into exactly one value. On an empty
                    // table remove returns none, and tostring without an argument would raise an
                    // error instead of giving "nil".
                    code << "out[#out + 1] = tostring((table.remove(t))) .. ',' ";
                    expected << (size > 0 ? std::to_string(list.back()) : "nil") << ",";
                    if (size > 0)
                        list.pop_back();
                    break;
                default: {
                    // Gives 1 to size + 2, so up to two positions past the end are tried; there
                    // the script must report nil and leave the table unchanged.
                    int pos = 1 + static_cast<int>(rng() % static_cast<unsigned>(size + 2));  // one past the end too
                    code << "out[#out + 1] = tostring((table.remove(t, " << pos << "))) .. ',' ";
                    if (pos <= size) {
                        expected << list[static_cast<size_t>(pos - 1)] << ",";
                        list.erase(list.begin() + (pos - 1));
                    } else {
                        expected << "nil,";
                    }
                    break;
                }
                }
                // Records length and contents after each step, so a table holding 10 and 20 adds
                // "2:10 20,". A wrong shift shows at the step that made it.
                code << "out[#out + 1] = #t .. ':' .. table.concat(t, ' ') .. ',' ";
                expected << list.size() << ":";
                for (size_t i = 0; i < list.size(); i++)
                    expected << (i ? " " : "") << list[i];
                expected << ",";
            }
            code << "return table.concat(out)";
            EXPECT_EQ(Run(code.str()), expected.str()) << "n = " << n << (fromTheEnd ? ", keys from the end" : "");
        }
    }
}

TEST_F(LibTable, SortMatchesReferenceOrder) {
    std::mt19937 rng(1234);
    for (int n : {0, 1, 2, 3, 5, 17, 100, 1000}) {
        std::vector<int> values(static_cast<size_t>(n));
        // Values stay below 500, so 1000 elements must contain duplicates. Equal integers look
        // alike in the output, so the sort need not be stable to match.
        for (int& v : values)
            v = static_cast<int>(rng() % 500);
        std::ostringstream code;
        code << "local t = {";
        for (int v : values)
            code << v << ",";
        code << "} table.sort(t) return table.concat(t, ',')";
        // Sorted after the script was written, so the script still gets the values in their random
        // order.
        std::sort(values.begin(), values.end());
        std::ostringstream expected;
        for (size_t i = 0; i < values.size(); i++)
            expected << (i ? "," : "") << values[i];
        EXPECT_EQ(Run(code.str()), expected.str()) << "n = " << n;
    }
}

TEST_F(LibTable, SortWithComparatorAndErrors) {
    // An error under pcall names the function '?', because no name in the script led to the call.
    // In the last case the order function says true even for equal elements, so a scan waiting for
    // false would pass the end of the array; sort must raise an error instead.
    const ScriptCase cases[] = {
        {"local t = {3, 1, 2} table.sort(t, function(a, b) return a > b end) return table.concat(t, ',')", "3,2,1"},
        {"local t = {'b', 'a', 'c'} table.sort(t) return table.concat(t)", "abc"},
        {"return pcall(table.sort, {1, 2}, 3)", "false|bad argument #2 to '?' (function expected, got number)"},
        {"return pcall(table.sort, {3, 'a', 1})", "false|attempt to compare string with number"},
        // an order function that claims everything is smaller must not run off the array
        {"local t = {} for i = 1, 100 do t[i] = i % 7 end "
         "return pcall(table.sort, t, function() return true end)",
         "false|invalid order function for sorting"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

} // namespace
