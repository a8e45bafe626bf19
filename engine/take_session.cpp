/*
 * Folds one render's changes into the kept analysis: voice and block edges are replaced, emptied
 * or patched, then the plan, flags, levels, result track and edits are taken over.
 */
#include "engine/take_session.h"

#include <algorithm>

namespace orv {

void applyTakeRevision(TakeAnalysis* analysis, TakeRevision&& revision) noexcept
{
    TakeAnalysis& a = *analysis;
    switch (revision.voiceChange) {
    case TakeRevision::Voice::Cleared:
        a.voice.clear();
        a.edges.clear();
        break;
    case TakeRevision::Voice::Whole:
        a.voice = std::move(revision.wholeVoice);
        a.edges = std::move(revision.edges);
        break;
    case TakeRevision::Voice::Spans:
        // Copies in place and grows nothing, so voice must already reach the end of each span.
        for (const JoinedSpan& span : revision.voiceSpans)
            std::copy(span.samples.begin(), span.samples.end(), a.voice.begin() + static_cast<std::ptrdiff_t>(span.start));
        // The two lists run in parallel: with renderedBlocks {2, 5}, revision.edges[1] lands in
        // a.edges[5].
        for (size_t i = 0; i < revision.renderedBlocks.size(); ++i)
            a.edges[revision.renderedBlocks[i]] = std::move(revision.edges[i]);
        break;
    }
    a.plan = std::move(revision.plan);
    a.flags = revision.flags;
    a.outputGain = revision.outputGain;
    a.comparisonScale = revision.comparisonScale;
    a.resultTrack = std::move(revision.resultTrack);
    a.edits = std::move(revision.edits);
}

}  // namespace orv
