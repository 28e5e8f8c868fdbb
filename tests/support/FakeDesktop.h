#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// Stand-ins for the desktop's opener tools (xdg-mime, xdg-open), put first on PATH for as
// long as the object lives, so the program's real hand-off code meets a desktop of a known
// kind. What the opener was asked to open is recorded.
namespace testsupport {

class FakeDesktop {
public:
    enum class Kind {
        Opens,          // an application for every type and scheme; the opener ends well
        NoApplication,  // a bare desktop: no application for any type, the opener fails
        OpenerFails,    // an application is named, but the opener ends with an error
        OpenerStays,    // the opener runs as long as the application it started
        NoTools,        // neither tool is installed (nothing else on PATH either)
    };
    explicit FakeDesktop(Kind kind);
    ~FakeDesktop();
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    // The arguments xdg-open was given, one per call, in order.
    QStringList opened() const;
    // The types xdg-mime was asked about.
    QStringList askedTypes() const;
    // Whether the program asked the desktop at all (either tool ran), about an argument
    // containing `about` when given. A "nothing opened" that comes without asking is not
    // the desktop's answer.
    bool consulted(const QString& about = QString()) const;
    // Lets an OpenerStays opener end.
    void releaseOpener();

private:
    QString dir_;
    QByteArray oldPath_;
};

} // namespace testsupport
