// The engines' shared, reference-counted copy of a row's configuration,
// normalised once against the row's video standard, and the rules by which
// two configurations merge.
#ifndef NURVO_MATRIX_MXROWCONFIG_H
#define NURVO_MATRIX_MXROWCONFIG_H

#include "Nurvo.h"
#include "Util/MxVidStdPropsSdi.h"

#include <atomic>

class MxRowConfig : public KyMxRowConfig
{
public:
    explicit MxRowConfig(const KyMxRowConfig& config) : KyMxRowConfig(config) {}
    ~MxRowConfig() override = default;
    MxRowConfig(const MxRowConfig&) = delete;
    MxRowConfig& operator=(const MxRowConfig&) = delete;

    // The most frames a row may ask to see in a callback (the current one
    // and earlier ones): what both engines hold for a row.
    static constexpr int MAX_HISTORY = 64;

    // The row's history count from 1 to MAX_HISTORY: NURVO_OK; any other
    // count: NURVO_E_CONFIG, with a line on the standard error naming the
    // row.
    NURVO_RESULT ValidateHistory(int row) const;
    // The lines the row's buffers hold on the standard: with the video part
    // in use, every field of the standard at least one line at the row's
    // scaling; with the raw part in use, at least one line. NURVO_OK, or
    // NURVO_E_CONFIG with a line on the standard error naming the row.
    NURVO_RESULT ValidateLines(int row, const MxVidStdPropsSdi& props) const;

    void AddRef() { m_RefCount.fetch_add(1); }
    // Deletes the object with the last reference.
    void Release()
    {
        if (m_RefCount.fetch_sub(1) == 1)
            delete this;
    }
    int64_t RefCount() const { return m_RefCount.load(); }

    // Line (1-based within the field's active video) of field 1, or of
    // field 2 for any other field, inside the configured range.
    bool IsVideoLineConfigured(int field, int line) const;
    // Fills the defaults that depend on the standard; once.
    void Normalize(const MxVidStdPropsSdi& props);
    bool IsNormalized() const { return m_Normalized; }

    static KyMxOutputMode Merge(KyMxOutputMode a, KyMxOutputMode b);
    static KyMxAuxObjConfig Merge(const KyMxAuxObjConfig& a, const KyMxAuxObjConfig& b);
    static KyMxAuxObjConfigVideoIndex Merge(const KyMxAuxObjConfigVideoIndex& a,
                                            const KyMxAuxObjConfigVideoIndex& b);
    static KyMxAuxObjConfigVitc Merge(const KyMxAuxObjConfigVitc& a, const KyMxAuxObjConfigVitc& b);
    static KyMxAuxDataConfig Merge(const KyMxAuxDataConfig& a, const KyMxAuxDataConfig& b);
    static KyMxAudioConfig Merge(const KyMxAudioConfig& a, const KyMxAudioConfig& b);
    static std::vector<KyMxAudioConfig> Merge(const std::vector<KyMxAudioConfig>& a,
                                              const std::vector<KyMxAudioConfig>& b);
    static KyMxRawConfigSdi Merge(const KyMxRawConfigSdi& a, const KyMxRawConfigSdi& b);
    static KyMxRawConfig Merge(const KyMxRawConfig& a, const KyMxRawConfig& b);
    static KyMxVideoConfig Merge(const KyMxVideoConfig& a, const KyMxVideoConfig& b,
                                 KyMxPixelFormat fallback);
    static KyMxRowConfig Merge(const KyMxRowConfig& a, const KyMxRowConfig& b);

private:
    std::atomic<int64_t> m_RefCount{1};
    bool m_Normalized = false;
};

#endif // NURVO_MATRIX_MXROWCONFIG_H
