// Queries the browser asks of a page at a point (viewport coordinates, CSS pixels). Runs in the browser's
// own script world: the page can neither see nor replace these functions.

function MyAppElementsAtPoint(x, y) {
    var out = [];
    var e = document.elementFromPoint(x, y);
    while (e && e.nodeType === 1) {
        out.push(e);
        e = e.parentNode;
    }
    return out;
}

function MyAppGetHTMLElementsAtPoint(x, y) {
    var tags = ',';
    var list = MyAppElementsAtPoint(x, y);
    for (var i = 0; i < list.length; i++)
        tags += list[i].tagName.toUpperCase() + ',';
    return tags;
}

function MyAppGetLinkHREFAtPoint(x, y) {
    var list = MyAppElementsAtPoint(x, y);
    for (var i = 0; i < list.length; i++)
        if (list[i].tagName.toUpperCase() === 'A' && list[i].href)
            return String(list[i].href);
    return '';
}

function MyAppGetLinkSRCAtPoint(x, y) {
    var list = MyAppElementsAtPoint(x, y);
    for (var i = 0; i < list.length; i++) {
        var t = list[i].tagName.toUpperCase();
        if (t === 'IMG' || t === 'VIDEO' || t === 'AUDIO') {
            var s = list[i].currentSrc || list[i].src;
            if (!s) {
                var source = list[i].querySelector('source[src]');
                if (source) s = source.src;
            }
            return s ? String(s) : '';
        }
    }
    return '';
}
