#ifndef NURVO_XP_KYDJB2_H
#define NURVO_XP_KYDJB2_H

// The djb2 hash of a text (hash * 33 + character, characters taken as signed
// bytes, 32 bits that wrap); 5381 for a null or empty text.
unsigned int KyDjb2(const char* text);

#endif
