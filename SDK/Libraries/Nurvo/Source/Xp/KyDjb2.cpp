/*
 * Folds a text into one number, character by character: "a" gives 5381 * 33 + 97 = 177670.
 */
#include "Xp/KyDjb2.h"

unsigned int KyDjb2(const char* text)
{
    unsigned int hash = 5381;
    if (text == nullptr)
        return hash;
    for (const char* p = text; *p != '\0'; p++)
        hash = hash * 33u + static_cast<unsigned int>(static_cast<signed char>(*p));
    return hash;
}
