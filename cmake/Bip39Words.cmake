# Turns the BIP39 English word list (one lower-case word per line, LF) into a
# C++ source holding the words as an array, so the executable carries its own
# copy and nothing is read at run time.
#
#   cmake -DINPUT=bip39-english.txt -DOUTPUT=bip39words.cpp -P Bip39Words.cmake
#
# Phrases are decoded through this list, so a damaged copy would turn a
# recovery phrase into the wrong keys without any error: the build stops
# unless the file holds exactly 2048 distinct words and nothing else.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "Bip39Words.cmake: pass -DINPUT=<word list> -DOUTPUT=<source>")
endif()

get_filename_component(strListName "${INPUT}" NAME)
file(READ "${INPUT}" strText)
# file(READ) drops carriage returns, so they show only as a shorter text.
file(SIZE "${INPUT}" nBytes)
string(LENGTH "${strText}" nChars)
if(NOT nBytes EQUAL nChars OR strText MATCHES "[^a-z\n]")
  message(FATAL_ERROR "${INPUT}: only the letters a-z and LF line ends are allowed")
endif()
if(strText MATCHES "^\n" OR strText MATCHES "\n\n" OR NOT strText MATCHES "\n$")
  message(FATAL_ERROR "${INPUT}: expected one word on every line, the last one ended by LF")
endif()

string(REGEX MATCHALL "[a-z]+" vWords "${strText}")
list(LENGTH vWords nWords)
if(NOT nWords EQUAL 2048)
  message(FATAL_ERROR "${INPUT}: ${nWords} words where the list has 2048")
endif()
set(vDistinct ${vWords})
list(REMOVE_DUPLICATES vDistinct)
list(LENGTH vDistinct nDistinct)
if(NOT nDistinct EQUAL nWords)
  message(FATAL_ERROR "${INPUT}: a word appears more than once")
endif()

list(JOIN vWords "\",\n    \"" strBody)
file(WRITE "${OUTPUT}"
"// Generated from ${strListName} by cmake/Bip39Words.cmake; do not edit.
#include \"wallet/bip39words.h\"

// Sized by its initialisers: a count other than the header's is a
// redeclaration with another type, which the compiler refuses.
const char* const BIP39_ENGLISH_WORDS[] = {
    \"${strBody}\",
};
")
