// The conversion-script generator.
#include "PixelConversion/PxCnvScriptGen.h"

#include <algorithm>

namespace PixelConversions {

namespace {

// The hub format: Generate requires it on at least one side, and ComputePrimitives orders its list
// around it.
const KyMxPixelFormat U10 = KY_PXFMT_UYVY422_10B;

// Gives 0 for an invalid format, so two invalid formats compare as equally wide in
// ToPrimitive_SymbolWidth.
int Bits(KyMxPixelFormat f)
{
    const KyMxPixelFormatProps p(f);
    return p.IsValid() ? p.m_BitsPerSymbol : 0;
}

// The graph needs just format and width from a piece; line counts are kept apart in m_LinesPerRun
// and m_LinesPerBatch.
KyMxFramePieceProps OneLine(KyMxPixelFormat format, int width)
{
    KyMxFramePieceProps piece;
    piece.Init(format, width, 1, -1);
    return piece;
}

} // namespace

PxCnvScriptGen::PxCnvScriptGen() : m_InPrim(0), m_OutPrim(0), m_CpuInfo(CappedCpuInfo()) {}

NURVO_RESULT PxCnvScriptGen::Generate(const KyMxFramePieceProps& in, const KyMxFramePieceProps& out,
                                      PxCnvScript& script)
{
    ScriptParamaters params;
    params.m_InPiece = in;
    params.m_OutPiece = out;
    return Generate(params, script);
}

NURVO_RESULT PxCnvScriptGen::Generate(const ScriptParamaters& params, PxCnvScript& script)
{
    if (params.m_InPiece.Fmt() != U10 && params.m_OutPiece.Fmt() != U10)
        return NURVO_E_INVALID_FORMAT;
    // These members must be set before the helpers run: ComputePrimitives and both
    // ComputeOptimized overloads read the request from them, not from arguments.
    m_InPiece = params.m_InPiece;
    m_OutPiece = params.m_OutPiece;
    m_Chain.clear();

    const uint64_t inPrim = params.m_InPrim;
    if (inPrim != 0 && inPrim != PRIM_CNVQ2SI_FULL && inPrim != PRIM_UNPACK_REQUEST && inPrim != PRIM_UNPACK_V210)
        return NURVO_E_NOT_SUPPORTED;
    // A generic unpack request becomes the V210 primitive only for V210 input. With another format
    // the request value stays as it is and must itself be matched by a function id.
    m_InPrim = (inPrim == PRIM_UNPACK_REQUEST && m_InPiece.Fmt() == KY_PXFMT_V210) ? PRIM_UNPACK_V210 : inPrim;

    const uint64_t outPrim = params.m_OutPrim;
    if (outPrim != 0 && outPrim != PRIM_CNVFULL_Q2SI && outPrim != PRIM_PACK_REQUEST && outPrim != PRIM_PACK_V210)
        return NURVO_E_NOT_SUPPORTED;
    m_OutPrim = (outPrim == PRIM_PACK_REQUEST && m_OutPiece.Fmt() == KY_PXFMT_V210) ? PRIM_PACK_V210 : outPrim;

    const std::vector<uint64_t> prims = ComputePrimitives();
    if (prims.empty())
        return NURVO_E_INTERNAL;
    const std::vector<PxCnvFuncEx> chain = ComputeOptimized(prims);
    if (chain.empty())
        return NURVO_E_INTERNAL;

    const std::vector<GraphNode::NodeProps> props = ComputeGraphNodeProps(chain);
    // Only a chain that ends in the requested format at the requested width
    // converts what was asked; anything else would report wrong data as
    // success or write past the caller's lines.
    const KyMxFramePieceProps& last = props.back().m_Props;
    if (last.Fmt() != m_OutPiece.Fmt() || last.m_Width != m_OutPiece.m_Width)
        return NURVO_E_NOT_SUPPORTED;

    ComputeGraph(props);
    const std::vector<GraphNode::Conversion> list = BuildExecutionList();
    if (list.empty())
        return NURVO_E_INTERNAL;
    // Stored before Init, so Chain() shows the steps even when Init returns an error.
    m_Chain = chain;
    const NURVO_RESULT r = script.Init(list, m_InPiece, m_OutPiece);
    // The conversions in the list hold raw pointers to nodes owned by m_Graph, so the graph may be
    // dropped only after Init has returned.
    m_Graph.clear();
    return r;
}

//-----------------------------------------------------------------------------
// Primitives

uint64_t PxCnvScriptGen::ToPrimitive_SymbolWidth(KyMxPixelFormat in, KyMxPixelFormat out)
{
    // Relies on one side having 10 bits, which the U10 check in Generate provides. The final
    // return is a catch-all for the pairs not matched above it.
    const int bi = Bits(in), bo = Bits(out);
    if (bi == bo)
        return 0;
    if (bi == 8 && bo == 10)
        return PRIM_CNV8_10;
    if (bi == 10)
        return bo == 8 ? PRIM_CNV10_8 : PRIM_CNV10_16;
    return PRIM_CNV16_10;
}

uint64_t PxCnvScriptGen::ToPrimitive_Format(KyMxPixelFormat in, KyMxPixelFormat out)
{
    const KyMxPixelFormatProps pin(in), pout(out);
    // The tables cover only conversions with UYVY on exactly one side; the other cases yield no
    // primitive.
    if (pin.IsUyvy() == pout.IsUyvy())
        return 0;
    const KyMxPixelFormatProps& other = pin.IsUyvy() ? pout : pin;
    // Both tables share the index order of the family tests below, so a new family needs an entry
    // in each. UYVY to V210 takes index 1 and gives 0x4000, the way back 0x200000. Each entry is a
    // single distinct bit, which lets primitives be ORed into one function id.
    static const uint64_t kFromUyvy[7] = {0x800, 0x4000, 0x80, 0x400, 0x100, 0x200, 0x40};
    static const uint64_t kToUyvy[7] = {0x100000, 0x200000, 0x10000, 0x80000, 0x20000, 0x40000, 0x8000};
    int family = 6;
    if (other.IsRgb())
        family = 0;
    else if (other.IsV210())
        family = 1;
    else if (other.IsY())
        family = 2;
    else if (other.IsYuv420P2())
        family = 3;
    else if (other.IsYuv422P())
        family = 4;
    else if (other.IsYuv422P2())
        family = 5;
    return pin.IsUyvy() ? kFromUyvy[family] : kToUyvy[family];
}

uint64_t PxCnvScriptGen::ToPrimitive_Scaling(const KyMxFramePieceProps& in, const KyMxFramePieceProps& out)
{
    // Keeps the divisions below from dividing by zero.
    if (out.m_NumLines <= 0 || out.m_Width <= 0)
        return 0;
    // Integer ratios, and both must agree. 3840x2160 to 1920x1080 gives 2 and 2, hence SCALE2;
    // 1920x1080 to 1280x720 gives 1 and 1, hence no primitive, and Generate then rejects the chain
    // because its width is still 1920.
    const int h = in.m_NumLines / out.m_NumLines;
    const int w = in.m_Width / out.m_Width;
    if (h == 4 && w == 4)
        return PRIM_UYVY10_SCALE4;
    if (h == 2 && w == 2)
        return PRIM_UYVY10_SCALE2;
    return 0;
}

// The 4K multiplexers are never asked for.
uint64_t PxCnvScriptGen::ToPrimitive_Smpte425() { return 0; }

std::vector<uint64_t> PxCnvScriptGen::ComputePrimitives() const
{
    std::vector<uint64_t> list;
    auto add = [&list](uint64_t p) {
        if (p != 0)
            list.push_back(p);
    };
    const KyMxPixelFormat in = m_InPiece.Fmt(), out = m_OutPiece.Fmt();
    add(m_InPrim);
    // Towards U10 the scaling comes after the format change, away from U10 before it, so that it
    // is listed where the data is U10. The real step order is settled later in ComputeOptimized by
    // the formats each step accepts.
    if (out == U10)
    {
        add(ToPrimitive_SymbolWidth(in, out));
        add(ToPrimitive_Format(in, out));
        add(ToPrimitive_Scaling(m_InPiece, m_OutPiece));
        add(ToPrimitive_Smpte425());
    }
    else
    {
        add(ToPrimitive_Smpte425());
        add(ToPrimitive_Scaling(m_InPiece, m_OutPiece));
        add(ToPrimitive_Format(in, out));
        add(ToPrimitive_SymbolWidth(in, out));
    }
    add(m_OutPrim);
    // With equal U10 formats and nothing else to do, a copy keeps the list from being empty, which
    // Generate would report as an internal error.
    if (list.empty() && in == U10 && out == U10)
        list.push_back(PRIM_COPY10);
    return list;
}

std::vector<uint64_t> PxCnvScriptGen::ToSubsets(const std::vector<uint64_t>& prims)
{
    // Starts with the empty subset and doubles the list for each primitive, giving 2^n ORed values
    // in ascending order: {0x1, 0x4} becomes 0, 0x1, 0x4, 0x5.
    std::vector<uint64_t> subsets(1, 0);
    for (uint64_t p : prims)
    {
        // The size is fixed before the loop because push_back grows the vector being read.
        const size_t n = subsets.size();
        for (size_t i = 0; i < n; ++i)
            subsets.push_back(subsets[i] | p);
    }
    std::sort(subsets.begin(), subsets.end());
    return subsets;
}

//-----------------------------------------------------------------------------
// Cover and chain

std::vector<PxCnvFuncEx> PxCnvScriptGen::ComputeOptimized(std::vector<uint64_t> prims,
                                                          const std::vector<InstrSet>& sets) const
{
    // First a greedy cover: for each instruction set in turn, take the function with the
    // numerically highest id that equals an OR of remaining primitives. Highest value does not
    // mean most primitives: 0x4000 alone is tried before 0x300. What one set cannot cover passes
    // on to the next.
    std::vector<PxCnvFuncEx> chosen;
    for (InstrSet set : sets)
    {
        while (!prims.empty())
        {
            const std::vector<uint64_t> subsets = ToSubsets(prims);
            const PxCnvMetadata* found = nullptr;
            for (auto v = subsets.rbegin(); v != subsets.rend() && found == nullptr; ++v)
                for (const PxCnvMetadata* e : PxCnvFuncMetadata())
                    if (e->GetFunctionId() == *v && e->FindPxCnvFunc(set) != nullptr)
                    {
                        found = e;
                        break;
                    }
            if (found == nullptr)
                break;
            PxCnvFuncEx step;
            step.m_InstrSet = set;
            step.m_Metadata = found;
            chosen.push_back(step);
            uint64_t id = found->GetFunctionId();
            for (auto p = prims.begin(); p != prims.end();)
            {
                // Clearing the used bits lets one function pay for a primitive only once. With id
                // 0x5 and primitives 0x1, 0x4, 0x4, the second 0x4 stays in the list for a further
                // step.
                if ((*p & id) == *p)
                {
                    id &= ~*p;
                    p = prims.erase(p);
                }
                else
                    ++p;
            }
        }
        if (prims.empty())
            break;
    }

    // The cover has no order yet. The chain is built by following the format: from the input
    // format on, each round picks a step that accepts the current format f.
    std::vector<PxCnvFuncEx> chain;
    KyMxPixelFormat f = m_InPiece.Fmt();
    while (!chosen.empty())
    {
        std::vector<size_t> candidates;
        for (size_t i = 0; i < chosen.size(); ++i)
            if (chosen[i].m_Metadata->GetFmtOut(f) != KY_PXFMT_INVALID)
                candidates.push_back(i);
        // A dead end gives an empty chain, which the other overload skips in favour of its next
        // starting set.
        if (candidates.empty())
            return {};
        size_t pick = candidates.front();
        bool picked = false;
        // The input primitive goes first, but only when a function has exactly that id; one that
        // combines it with others is not recognised here.
        for (size_t i : candidates)
            if (chosen[i].m_Metadata->GetFunctionId() == m_InPrim)
            {
                pick = i;
                picked = true;
                break;
            }
        // Next come steps that leave the format unchanged, such as scaling in U10: a format change
        // made first could leave them without a format they accept. The output primitive gets no
        // such preference, as it belongs at the end.
        if (!picked)
            for (size_t i : candidates)
                if (chosen[i].m_Metadata->GetFmtOut(f) == f && chosen[i].m_Metadata->GetFunctionId() != m_OutPrim)
                {
                    pick = i;
                    break;
                }
        const PxCnvFuncEx step = chosen[pick];
        chain.push_back(step);
        f = step.m_Metadata->GetFmtOut(f);
        const PxCnvKernel kernel = step.m_Metadata->FindPxCnvFunc(step.m_InstrSet);
        // The picked entry matches its own kernel, so one entry goes each round and the loop ends.
        for (auto c = chosen.begin(); c != chosen.end(); ++c)
            if (c->m_Metadata->FindPxCnvFunc(c->m_InstrSet) == kernel)
            {
                chosen.erase(c);
                break;
            }
    }
    return chain;
}

std::vector<PxCnvFuncEx> PxCnvScriptGen::ComputeOptimized(const std::vector<uint64_t>& prims) const
{
    std::vector<InstrSet> sets;
    if (m_CpuInfo.m_Avx2)
        sets.push_back(AVX2);
    if (m_CpuInfo.m_Sse41)
        sets.push_back(SSE4_1);
    if (m_CpuInfo.m_Ssse3)
        sets.push_back(SSSE3);
    // The two plain sets need no processor feature, so there is always something to fall back on.
    sets.push_back(OPT_C);
    sets.push_back(REF);

    std::vector<PxCnvFuncEx> best;
    for (size_t k = 0; k < sets.size(); ++k)
    {
        // Each try drops one more of the fastest sets. The first chain found stands unless a later
        // SIMD start is strictly shorter: two steps from SSSE3 beat three from AVX2, but a single
        // step from OPT_C does not.
        const std::vector<InstrSet> from(sets.begin() + static_cast<long>(k), sets.end());
        std::vector<PxCnvFuncEx> chain = ComputeOptimized(prims, from);
        if (chain.empty())
            continue;
        if (best.empty())
            best = chain;
        else if (sets[k] != OPT_C && sets[k] != REF && chain.size() < best.size())
            best = chain;
    }
    return best;
}

//-----------------------------------------------------------------------------
// Graph and execution list

std::vector<GraphNode::NodeProps> PxCnvScriptGen::ComputeGraphNodeProps(const std::vector<PxCnvFuncEx>& chain) const
{
    // Node i is the line buffer between step i-1 and step i, so there is one node more than steps.
    std::vector<GraphNode::NodeProps> nodes(1);
    nodes[0].m_Index = 0;
    nodes[0].m_LinesPerRun = 1;
    nodes[0].m_LinesPerBatch = 1;
    nodes[0].m_Props = OneLine(m_InPiece.Fmt(), m_InPiece.m_Width);
    for (const PxCnvFuncEx& s : chain)
    {
        const int nIn = s.m_Metadata ? s.m_Metadata->m_NumLinesIn : 1;
        const int nOut = s.m_Metadata ? s.m_Metadata->m_NumLinesOut : 1;
        // This reference is valid only until the push_back at the end of the round.
        GraphNode::NodeProps& last = nodes.back();
        last.m_NextStep = s;
        const int prevOut = last.m_PrevStep.m_Metadata ? last.m_PrevStep.m_Metadata->m_NumLinesOut : 1;
        // The buffer must hold what the previous step writes at once and what this step reads at
        // once.
        last.m_LinesPerBatch = std::max(nIn, prevOut);
        // Scaling all nodes together keeps their ratios. Two steps that each read 2 lines and
        // write 1 give runs of 2 and 1 after the first step, then 4, 2 and 1 after the second.
        if (last.m_LinesPerRun < nIn)
            for (auto& n : nodes)
                n.m_LinesPerRun *= nIn;
        GraphNode::NodeProps next;
        next.m_Index = static_cast<int>(nodes.size());
        next.m_PrevStep = s;
        next.m_LinesPerRun = nIn > 0 ? nodes.back().m_LinesPerRun * nOut / nIn : nOut;
        // Provisional: the next round raises it if the following step reads more lines.
        next.m_LinesPerBatch = nOut;
        int width = nodes.back().m_Props.m_Width;
        const uint64_t id = s.m_Metadata ? s.m_Metadata->GetFunctionId() : 0;
        if (id & PRIM_UYVY10_SCALE2)
            width /= 2;
        else if (id & PRIM_UYVY10_SCALE4)
            width /= 4;
        next.m_Props = OneLine(s.m_Metadata ? s.m_Metadata->GetFmtOut(nodes.back().m_Props.Fmt()) : KY_PXFMT_INVALID, width);
        nodes.push_back(next);
    }
    return nodes;
}

void PxCnvScriptGen::ComputeGraph(const std::vector<GraphNode::NodeProps>& props)
{
    m_Graph.clear();
    for (size_t i = 0; i < props.size(); ++i)
    {
        // Nodes are allocated singly so that the m_Src and m_Dst pointers stay valid.
        std::unique_ptr<GraphNode> node(new GraphNode);
        node->m_Type = i == 0 ? GraphNode::FIRST : (i + 1 == props.size() ? GraphNode::LAST : GraphNode::INTERMEDIATE);
        static_cast<GraphNodeProps&>(*node) = props[i];
        m_Graph.push_back(std::move(node));
    }
    for (size_t i = 0; i + 1 < m_Graph.size(); ++i)
    {
        GraphNode& n = *m_Graph[i];
        GraphNode& m = *m_Graph[i + 1];
        const PxCnvMetadata* e = n.m_NextStep.m_Metadata;
        const int nIn = e ? e->m_NumLinesIn : 1;
        const int nOut = e ? e->m_NumLinesOut : 1;
        for (int k = 0; k == 0 || k * nIn < n.m_LinesPerRun; ++k)
        {
            GraphNode::Conversion c;
            c.m_InstrSet = n.m_NextStep.m_InstrSet;
            c.m_Metadata = e;
            c.m_Src = &n;
            c.m_SrcLine = n.m_LinesPerBatch > 0 ? (k * nIn) % n.m_LinesPerBatch : 0;
            c.m_Dst = &m;
            c.m_DstLine = m.m_LinesPerBatch > 0 ? (k * nOut) % m.m_LinesPerBatch : 0;
            c.m_Level = n.m_Index;
            n.m_Conversions.push_back(c);
            // Without this, k * nIn would not grow and the loop would not end.
            if (nIn <= 0)
                break;
        }
    }
}

// A node whose batch is filled again carries on with its next conversion,
// not its first: each conversion of one run is made once, so every line of
// the target batch gets written (restarting at the first would write the
// first target line twice and leave the next unwritten).
void PxCnvScriptGen::Visit(GraphNode& node, std::vector<GraphNode::Conversion>& list)
{
    while (node.m_Next < node.m_Conversions.size())
    {
        const GraphNode::Conversion& c = node.m_Conversions[node.m_Next];
        const int nIn = c.m_Metadata ? c.m_Metadata->m_NumLinesIn : 1;
        const int nOut = c.m_Metadata ? c.m_Metadata->m_NumLinesOut : 1;
        if (node.m_Avail < nIn)
            break;
        // Counted before the recursion, so the node's state is already up to date when the walk
        // goes deeper.
        ++node.m_Next;
        node.m_Avail -= nIn;
        list.push_back(c);
        c.m_Dst->m_Avail += nOut;
        // A full batch is consumed at once, before the next conversion wraps round and overwrites
        // it. For the 4, 2, 1 example the order is first step, first step, second step.
        if (c.m_Dst->m_Avail == c.m_Dst->m_LinesPerBatch)
            Visit(*c.m_Dst, list);
    }
}

std::vector<GraphNode::Conversion> PxCnvScriptGen::BuildExecutionList()
{
    std::vector<GraphNode::Conversion> list;
    if (m_Graph.empty())
        return list;
    for (auto& n : m_Graph)
    {
        n->m_Avail = 0;
        n->m_Next = 0;
    }
    // The input lines of a whole run are there from the start; the other nodes fill only through
    // conversions.
    m_Graph.front()->m_Avail = m_Graph.front()->m_LinesPerRun;
    Visit(*m_Graph.front(), list);
    return list;
}

} // namespace PixelConversions
