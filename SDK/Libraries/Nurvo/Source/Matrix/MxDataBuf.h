// The memory of one piece of a matrix frame (raw SDI lines, one video field,
// one audio channel, an ancillary area): its layout over a public data
// object, the minimum memory it needs, the memory it got, and the readers
// registered on it.
#ifndef NURVO_MATRIX_MXDATABUF_H
#define NURVO_MATRIX_MXDATABUF_H

#include "Matrix/IMxFrame.h"

#include <vector>

enum MxDataBufType : int32_t
{
    MX_DATABUF_RAWSDI = 1,
    MX_DATABUF_VIDEO = 2,
    MX_DATABUF_AUDIO = 3,
    MX_DATABUF_ANC = 4,
};

// How a reader uses a buffer: 0 asks nothing (never recorded), 1 reads it,
// 2 takes it over (an output reusing an input's memory).
enum MxAccessMode : int32_t
{
    MX_ACCESS_NONE = 0,
    MX_ACCESS_READ = 1,
    MX_ACCESS_REUSE = 2,
};

struct MxAccessRequest
{
    int m_StartLine;
    int m_NumLines;         // -1: every line
    MxAccessMode m_Mode;
};

class MxDataBuf : public MxRefCountObject
{
public:
    enum State : int32_t
    {
        STATE_EMPTY = 0,
        STATE_DESCRIBED = 1,    // layout known
        STATE_MEMORY = 2,       // memory attached
    };

    explicit MxDataBuf(MxDataBufType type);
    ~MxDataBuf() override = default;
    MxDataBuf(const MxDataBuf&) = delete;
    MxDataBuf& operator=(const MxDataBuf&) = delete;

    // Lays the piece out over the memory (null: detaches it); described
    // buffers only.
    virtual NURVO_RESULT OnNewBuf(unsigned char* memory, int size) = 0;
    // The record's buffer and size from the attached memory (or, with
    // usedSymbols, the bytes of the symbols in use); a record of the
    // buffer's own kind only.
    virtual NURVO_RESULT InitTrParsBufAndSize(KyFrameBufTrPars& pars, bool usedSymbols) = 0;

    // Attaches memory: with memory and a size above 0 the buffer holds it.
    NURVO_RESULT SetBuf(unsigned char* memory, int size);
    // Memory of the frame's allocator: size rounded up to the alignment.
    NURVO_RESULT Alloc(IMxFrame* frame, int size, int alignment);
    virtual NURVO_RESULT AllocMinSize(IMxFrame* frame);
    // The public object already holds the application's memory.
    NURVO_RESULT SetBufExternal();
    // -1 before the layout is known.
    int GetMinAllocSize() const;

    // Whether a reader may use the lines in that mode; RequestAccess also
    // records a granted request (mode 0 is granted and not recorded).
    bool ProbeAccess(MxAccessMode mode, int startLine, int numLines) const;
    bool RequestAccess(MxAccessMode mode, int startLine, int numLines);

    MxDataBufType Type() const { return m_Type; }
    State GetState() const { return m_State; }
    int Alignment() const { return m_Alignment; }
    const std::vector<MxAccessRequest>& Requests() const { return m_Requests; }

protected:
    // Ends a description: the minimum size is known.
    void Described(int minSize);
    // Bytes of lines at a stride, or (stride 0 or less) of that many pixels
    // of a plane packed in the format; rounded up to the alignment.
    int LinesSize(int stride, int numLines, KyMxPixelFormat format, int plane, int pixels) const;

    MxDataBufType m_Type;
    State m_State = STATE_EMPTY;
    int m_MinSize = 0;
    int m_Alignment = 32;
    std::vector<MxAccessRequest> m_Requests;
};

#endif // NURVO_MATRIX_MXDATABUF_H
