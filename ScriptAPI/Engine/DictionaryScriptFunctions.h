// What the dictionary family shows of its word list outside scripts: the bucket a word belongs to
// and how many words a bucket holds (tests and tools check the layout with them).
#pragma once

#include <cstdint>
#include <string_view>

// The bucket of a word: the top byte of its CRC-32 (0..255).
int GetDictionaryBucket(std::string_view word);
// The number of words in a bucket; -1 before the first load or for an index outside 0..255.
int32_t GetDictionaryBucketSize(int bucket);
