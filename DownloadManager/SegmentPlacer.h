#pragma once
#include "platform/foundation/Error.h"

#include <QString>

#include <functional>
#include <vector>

namespace fnd {
class CancelToken;
}

// The segments of a segment list, fetched whole into the download's working folder, and
// their way into Documents/sub as "segment_0.ts", "segment_1.ts", ... in list order. The
// playlist names each segment, so a taken name is never changed: the list fails saying so,
// before anything is fetched when it can tell. Each segment's bytes are marked in the
// working folder before it moves, so a retry after any stop (a kill among them) knows a
// segment in the folder as its own and places only the rest. Once the whole list is in
// place the working folder takes the list's "placed" name at once and is then removed, so
// a stop while it goes still tells a retry that the segments there are the list's own.
// Blocking file work: called from the download's steps, never on the main thread, except
// for the names.
class SegmentPlacer {
public:
    SegmentPlacer(const QString& work, const QString& docs, const QString& sub, int count);

    // Segment k's key "2k+1-2k+2" among the download's parts, and back.
    static QString key(int k);
    static int index(const QString& key);
    static QString segmentName(int k);
    // Where segment k is fetched to, and where it waits once whole.
    QString fetchPath(int k) const;
    QString partPath(int k) const;

    enum class State { Missing, Held, Placed };
    struct Found {
        State state = State::Missing;
        qint64 bytes = 0;
    };
    // What an earlier run left of each segment: placed in the folder (its own bytes there),
    // whole in the working folder (kept only on a resume), or missing. An error, before any
    // segment is fetched, when the folder is missing or outside Documents, or a segment's
    // name there is taken by anything but that segment.
    fnd::ErrorRef survey(bool resume, std::vector<Found>* found) const;

    // Puts the segments not placed yet into the folder, in order; nothing moves when no
    // folder is named. `what` names the download in messages. Once the room is kept,
    // `begin` says whether to move at all (false: ECANCELED, nothing moved).
    fnd::ErrorRef place(const fnd::CancelToken& token, const QString& what, const std::function<bool()>& begin) const;

    // Whether a folder under the downloads' root belongs to a list stopped while it was
    // placed (its working folder holding marks, or the folder under its "placed" name): it
    // tells the list's retry which segments in the folder are its own, so its marks are never
    // taken to make room.
    static bool holdsPlacing(const QString& folder);
    // Whether a file of a working folder is a segment's bytes (whole or being fetched),
    // which a retry can fetch again, rather than a mark.
    static bool isSegmentData(const QString& fileName);
    // The "placed" folders a list working in `work` left beside it (a stop while its
    // working folder went), whatever folder it was placed into.
    static QStringList placedFoldersOf(const QString& work);

    // Tests stop a process at a step of the placing: called (on the placing's thread) with
    // "mark" and "move" before those steps of segment k, "clear" (k = the count) once
    // every segment is in place, before the marks go, and "sweep" once the working folder
    // has its "placed" name, before it is removed.
    // A single file's move calls it with "written" (k = 0) once the file is whole under its
    // name in the folder, before its data goes from the working folder, and "moved" (k = 0)
    // once the data went, before the working folder is cleared.
    using StepWatch = std::function<void(const QString& step, int k)>;
    static void setStepWatch(StepWatch watch);
    static void reachStep(const char* step, int k);

private:
    QString markPath(int k) const;
    QString placedPath(const QString& folder) const;
    bool isOwn(const QString& folder, int k) const;
    void takeBackPlaced(const QString& folder) const;

    QString work_, docs_, sub_;
    int count_ = 0;
};
