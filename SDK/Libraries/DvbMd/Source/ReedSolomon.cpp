// Reed-Solomon over GF(2^8): systematic encoding, and decoding of shortened
// codewords by Berlekamp-Massey, Chien search and Forney (dvbmd_demod.h).
#include "dvbmd_demod.h"

#include <new>
#include <vector>

// Field tables and generator for one code. rs_init fills them, and encoding and decoding then only
// read them.
struct RvRs
{
    int nroots = 0;
    int fcr = 0;
    // Two logarithms add up to at most 508, so the doubled table saves a modulo in each
    // multiplication.
    unsigned char exp[512] = {};
    int log[256] = {};
    std::vector<unsigned char> gen;     // generator, highest degree first

    unsigned char Mul(unsigned char a, unsigned char b) const
    {
        // Zero has no logarithm, and its table entry is a plain 0, so it needs its own test.
        return a == 0 || b == 0 ? 0 : exp[log[a] + log[b]];
    }
    unsigned char Div(unsigned char a, unsigned char b) const
    {
        // Adding 255 keeps the index non-negative: logarithms 3 and 10 give 248. The divisor must
        // not be zero.
        return a == 0 ? 0 : exp[(log[a] + 255 - log[b]) % 255];
    }
    unsigned char Pow(int e) const
    {
        // The remainder keeps the sign of e, so -3 is moved up to 252.
        e %= 255;
        return exp[e < 0 ? e + 255 : e];
    }
};

// Accepts byte symbols and a polynomial with its x^8 term included. The caller owns the result and
// releases it with rs_end; bad arguments or a failed allocation give null.
extern "C" RvRs* rs_init(int symbolBits, int dataSymbols, int polynomial, int firstRoot, int primitive)
{
    if (symbolBits != 8 || dataSymbols < 1 || dataSymbols >= 255 || primitive != 1 || firstRoot < 0
        || firstRoot > 254 || (polynomial & 0x100) == 0 || polynomial > 0x1FF)
        return nullptr;
    RvRs* rs = new (std::nothrow) RvRs;
    if (rs == nullptr)
        return nullptr;
    // 239 data symbols give 16 roots, enough to correct 8 byte errors.
    rs->nroots = 255 - dataSymbols;
    rs->fcr = firstRoot;
    int x = 1;
    for (int i = 0; i < 255; ++i)
    {
        rs->exp[i] = static_cast<unsigned char>(x);
        rs->log[x] = i;
        x <<= 1;
        if ((x & 0x100) != 0)
            x ^= polynomial;
        // The polynomial must be primitive: the powers cover the field once.
        if (x == 1 && i < 254)
            break;
    }
    // A cycle that closes early leaves exp[254] at its initial zero, which separates it from a
    // full cycle also ending at 1.
    if (x != 1 || rs->exp[254] == 0)
    {
        delete rs;
        return nullptr;
    }
    for (int i = 255; i < 512; ++i)
        rs->exp[i] = rs->exp[i - 255];
    rs->gen.assign(1, 1);
    for (int i = 0; i < rs->nroots; ++i)
    {
        // gen *= (x - a^(fcr+i))
        const unsigned char root = rs->Pow(firstRoot + i);
        std::vector<unsigned char> next(rs->gen.size() + 1, 0);
        for (size_t k = 0; k < rs->gen.size(); ++k)
        {
            // The first line multiplies by x, the second by the root; subtraction is XOR in this
            // field. The leading coefficient stays 1.
            next[k] ^= rs->gen[k];
            next[k + 1] ^= rs->Mul(rs->gen[k], root);
        }
        rs->gen.swap(next);
    }
    return rs;
}

extern "C" int rs_encode(RvRs* rs, unsigned char* codeword, int length)
{
    if (rs == nullptr || codeword == nullptr || length <= rs->nroots || length > 255)
        return -1;
    // Shortening drops leading zero bytes, which would not change the remainder: length 204 with
    // 16 roots has 188 data bytes.
    const int k = length - rs->nroots;
    std::vector<unsigned char> rem(static_cast<size_t>(rs->nroots), 0);
    for (int i = 0; i < k; ++i)
    {
        // One step of polynomial division. The leading coefficient 1 cancels the top term, so the
        // inner loop starts at gen[1].
        const unsigned char f = codeword[i] ^ rem[0];
        rem.erase(rem.begin());
        rem.push_back(0);
        for (int j = 0; j < rs->nroots; ++j)
            rem[static_cast<size_t>(j)] ^= rs->Mul(f, rs->gen[static_cast<size_t>(j + 1)]);
    }
    for (int j = 0; j < rs->nroots; ++j)
        codeword[k + j] = rem[static_cast<size_t>(j)];
    return 0;
}

// Returns 0 for a clean or corrected codeword and -1 when correction fails, leaving the codeword
// unchanged then. The last two arguments are ignored.
extern "C" int rs_decode(RvRs* rs, int* corrections, unsigned char* codeword, int length, const int*, int)
{
    if (corrections != nullptr)
        *corrections = 0;
    if (rs == nullptr || codeword == nullptr || length <= rs->nroots || length > 255)
        return -1;
    const int t2 = rs->nroots;
    // Syndromes; byte j is the coefficient of x^(length-1-j).
    std::vector<unsigned char> syn(static_cast<size_t>(t2), 0);
    bool clean = true;
    for (int i = 0; i < t2; ++i)
    {
        const unsigned char a = rs->Pow(rs->fcr + i);
        unsigned char v = 0;
        // Horner evaluation at one generator root; a valid codeword gives zero at each.
        for (int j = 0; j < length; ++j)
            v = static_cast<unsigned char>(rs->Mul(v, a) ^ codeword[j]);
        syn[static_cast<size_t>(i)] = v;
        clean = clean && v == 0;
    }
    if (clean)
        return 0;
    // Berlekamp-Massey.
    std::vector<unsigned char> c(static_cast<size_t>(t2 + 1), 0), b(static_cast<size_t>(t2 + 1), 0);
    // c is the error locator and b its copy from before the last length change, with bd the
    // discrepancy then and m the shift since.
    c[0] = b[0] = 1;
    int l = 0, m = 1;
    unsigned char bd = 1;
    for (int n = 0; n < t2; ++n)
    {
        unsigned char d = syn[static_cast<size_t>(n)];
        for (int i = 1; i <= l; ++i)
            d ^= rs->Mul(c[static_cast<size_t>(i)], syn[static_cast<size_t>(n - i)]);
        if (d == 0)
        {
            ++m;
            continue;
        }
        const unsigned char coef = rs->Div(d, bd);
        // Copied before c is updated, because b must receive the old polynomial if the length
        // grows.
        std::vector<unsigned char> prev = c;
        for (int i = 0; i + m <= t2; ++i)
            c[static_cast<size_t>(i + m)] ^= rs->Mul(coef, b[static_cast<size_t>(i)]);
        if (2 * l <= n)
        {
            l = n + 1 - l;
            b.swap(prev);
            bd = d;
            m = 1;
        }
        else
            ++m;
    }
    // With 16 roots, more than 8 errors cannot be located.
    if (l > t2 / 2)
        return -1;
    // Omega = S * Lambda mod x^t2.
    std::vector<unsigned char> omega(static_cast<size_t>(t2), 0);
    for (int i = 0; i < t2; ++i)
        for (int j = 0; j <= i && j <= l; ++j)
            omega[static_cast<size_t>(i)] ^= rs->Mul(c[static_cast<size_t>(j)], syn[static_cast<size_t>(i - j)]);
    // Chien search over the positions of the (shortened) codeword.
    std::vector<int> degs;
    std::vector<unsigned char> values;
    // Only positions present in the shortened codeword are tried; a root in the omitted part shows
    // up as a missing position below.
    for (int deg = 0; deg < length; ++deg)
    {
        const unsigned char xinv = rs->Pow(-deg);
        unsigned char v = 0, xp = 1;
        for (int i = 0; i <= l; ++i)
        {
            v ^= rs->Mul(c[static_cast<size_t>(i)], xp);
            xp = rs->Mul(xp, xinv);
        }
        if (v != 0)
            continue;
        // Forney: e = X^(1-fcr) * Omega(X^-1) / Lambda'(X^-1).
        unsigned char om = 0, dl = 0;
        xp = 1;
        for (int i = 0; i < t2; ++i)
        {
            om ^= rs->Mul(omega[static_cast<size_t>(i)], xp);
            xp = rs->Mul(xp, xinv);
        }
        xp = 1;
        // In characteristic 2 the even terms of the derivative vanish, so the power advances by
        // the square of X^-1.
        for (int i = 1; i <= l; i += 2)
        {
            dl ^= rs->Mul(c[static_cast<size_t>(i)], xp);
            xp = rs->Mul(xp, rs->Mul(xinv, xinv));
        }
        if (dl == 0)
            return -1;
        degs.push_back(deg);
        values.push_back(rs->Mul(rs->Pow(deg * (1 - rs->fcr)), rs->Div(om, dl)));
    }
    // Fewer roots than the locator's degree means the error pattern is not correctable.
    if (static_cast<int>(degs.size()) != l)
        return -1;
    // Bytes change only after every check has passed. Degree 0 is the last byte.
    for (size_t i = 0; i < degs.size(); ++i)
        codeword[length - 1 - degs[i]] ^= values[i];
    if (corrections != nullptr)
        *corrections = l;
    return 0;
}

extern "C" void rs_end(RvRs* rs)
{
    delete rs;
}
