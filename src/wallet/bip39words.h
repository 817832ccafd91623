// The BIP39 English word list, compiled in from src/wallet/data/bip39-english.txt
// (the source is generated at build time by cmake/Bip39Words.cmake, which
// refuses a list that is not 2048 distinct lower-case words).
#pragma once

#include <cstddef>

constexpr size_t BIP39_WORD_COUNT = 2048;

// The words in list order: a word's position is the 11-bit value it encodes.
extern const char* const BIP39_ENGLISH_WORDS[BIP39_WORD_COUNT];
