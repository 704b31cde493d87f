// The typed demodulation parameter record, in the least form the host
// demodulation needs: identifier, kind and value with the name table's
// kinds. Replaced by the full public record (names, XML form) when that
// lands.
#ifndef NURVO_KYPARLEAST_H
#define NURVO_KYPARLEAST_H

#include "Nurvo.h"

struct KyPar
{
    unsigned int m_Result = 0;
    int m_ParId = 0;
    int m_IdXtra[4] = {-1, -1, -1, -1};
    int m_ValueType = 0;    // 0 none, 1 bool, 2 double, 3 int
    union
    {
        bool m_ValueBool;
        double m_ValueDouble;
        int m_ValueInt;
    };

    KyPar() : m_ValueDouble(0) {}
    explicit KyPar(int id) : KyPar() { SetId(id); }
    virtual ~KyPar() = default;

    void Cleanup()
    {
        m_Result = 0;
        m_ParId = 0;
        for (int& x : m_IdXtra)
            x = -1;
        m_ValueType = 0;
        m_ValueDouble = 0;
    }
    NURVO_RESULT SetId(int id)
    {
        Cleanup();
        // Identifiers 1 to 6 hold ints, 7 and 8 bools.
        if (id < 1 || id > 8)
            return NURVO_E_NOT_FOUND;
        m_ParId = id;
        m_ValueType = id >= 7 ? 1 : 3;
        if (m_ValueType == 1)
            m_ValueBool = false;
        else
            m_ValueInt = 0;
        return NURVO_OK;
    }
    NURVO_RESULT GetValue(int& v) const
    {
        if (m_ValueType != 3)
            return NURVO_E_INVALID_TYPE;
        v = m_ValueInt;
        return NURVO_OK;
    }
    NURVO_RESULT GetValue(bool& v) const
    {
        if (m_ValueType != 1)
            return NURVO_E_INVALID_TYPE;
        v = m_ValueBool;
        return NURVO_OK;
    }
    NURVO_RESULT SetValue(int v)
    {
        if (m_ValueType == 3)
            m_ValueInt = v;
        else if (m_ValueType == 2)
            m_ValueDouble = v;
        else
            return NURVO_E_INVALID_TYPE;
        return NURVO_OK;
    }
    NURVO_RESULT SetValue(bool v)
    {
        if (m_ValueType != 1)
            return NURVO_E_INVALID_TYPE;
        m_ValueBool = v;
        return NURVO_OK;
    }
};

#endif
