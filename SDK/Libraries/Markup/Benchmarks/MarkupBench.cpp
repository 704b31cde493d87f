// Loading, writing and searching documents of growing size; every operation
// should grow linearly with the document.
#include "Markup.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A parameter-record document: `count` entries with a few attributes and a
// text child each.
std::wstring Records(int count)
{
    Markup m;
    m.AddElem(L"List");
    m.SetAttrib(L"Cnt", std::to_wstring(count));
    m.IntoElem();
    for (int i = 0; i < count; ++i)
    {
        m.AddElem(L"Entry");
        m.SetAttrib(L"ParId", std::to_wstring(i));
        // The value holds '&', '<' and '>', so BM_Load also runs the unescaping path: the parser
        // takes neither a bare '&' nor a bare '<' in an attribute value.
        m.SetAttrib(L"Name", L"name & <value> " + std::to_wstring(i));
        m.IntoElem();
        m.AddElem(L"Text", L"some text content");
        // Makes the entry current again, so the next AddElem places its entry after this one;
        // without it each entry would nest inside the one before.
        m.OutOfElem();
    }
    return m.GetDoc();
}

void BM_Load(benchmark::State& state)
{
    const std::wstring doc = Records(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        Markup m;
        benchmark::DoNotOptimize(m.SetDoc(doc));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Load)->Range(16, 4096)->Complexity(benchmark::oN);

void BM_Write(benchmark::State& state)
{
    Markup m;
    m.SetDoc(Records(static_cast<int>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(m.GetDoc());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Write)->Range(16, 4096)->Complexity(benchmark::oN);

void BM_FindAll(benchmark::State& state)
{
    Markup m;
    m.SetDoc(Records(static_cast<int>(state.range(0))));
    for (auto _ : state)
    {
        // Searches only run forward, and the previous pass ended inside the list on its last
        // entry. Without the rewind, the search for List would fail and later passes would count
        // nothing.
        m.Rewind();
        m.FindElem(L"List");
        m.IntoElem();
        int n = 0;
        while (m.FindElem(L"Entry"))
            n += static_cast<int>(m.Attrib(L"ParId").size());
        benchmark::DoNotOptimize(n);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FindAll)->Range(16, 4096)->Complexity(benchmark::oN);

void BM_InsertSubDoc(benchmark::State& state)
{
    const std::wstring entry = L"<plpl1 id=\"1\" a=\"2\" b=\"3\"/>";
    for (auto _ : state)
    {
        // A new document for each pass keeps the size at range(0) entries. Each insert parses the
        // entry again and puts it before the one inserted last, so the cost must not depend on how
        // many are already there.
        Markup m;
        m.AddElem(L"plps");
        m.IntoElem();
        for (int i = 0; i < state.range(0); ++i)
            m.InsertSubDoc(entry);
        benchmark::DoNotOptimize(m.GetDoc());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_InsertSubDoc)->Range(16, 4096)->Complexity(benchmark::oN);

} // namespace
