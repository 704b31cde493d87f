// Two small images with known bytes: a format-2 image whose action
// READ_IDCODE scans the IDCODE instruction and prints the captured IDCODE,
// and a format-1 image that prints "HELLO".
#ifndef NURVO_PROGRAMMING_TESTS_JBIEXAMPLES_H
#define NURVO_PROGRAMMING_TESTS_JBIEXAMPLES_H

#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> JbiExampleFormat2();
std::string JbiExampleFormat2Source();
std::vector<uint8_t> JbiExampleFormat1();
std::string JbiExampleFormat1Source();

#endif // NURVO_PROGRAMMING_TESTS_JBIEXAMPLES_H
