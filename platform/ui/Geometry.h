#pragma once
#include <QHashFunctions>
#include <QMetaType>

// Small value types shared by the UI layer.
namespace ui {

// A row (or item) in a section.
struct IndexPath {
    int section = -1;
    int row = -1;
    static IndexPath forRow_inSection(int row, int section) { return {section, row}; }
    static IndexPath forItem_inSection(int item, int section) { return {section, item}; }
    int item() const { return row; }
    bool isValid() const { return section >= 0 && row >= 0; }
    friend bool operator==(const IndexPath&, const IndexPath&) = default;
    friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
};
inline size_t qHash(const IndexPath& p, size_t seed = 0) { return ::qHash((qint64(p.section) << 32) | quint32(p.row), seed); }

struct EdgeInsets {
    int top = 0, left = 0, bottom = 0, right = 0;
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

// How a view follows its parent's size (UIViewAutoresizing).
enum Autoresizing : int {
    AutoresizingNone = 0,
    FlexibleLeftMargin = 1,
    FlexibleWidth = 2,
    FlexibleRightMargin = 4,
    FlexibleTopMargin = 8,
    FlexibleHeight = 16,
    FlexibleBottomMargin = 32,
};

} // namespace ui

Q_DECLARE_METATYPE(ui::IndexPath)
