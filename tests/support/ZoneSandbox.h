#pragma once
// The system's time zone changed under a running test, without touching the machine's own:
// the test runs again as a child in a mount namespace of its own, where /etc is seen through
// an overlay, so that /etc/localtime can be linked elsewhere, replaced or written over there.
// Needs root; the child has TZ removed, so that it follows the system's zone.

#include <QString>
#include <filesystem>
#include <string>

namespace ZoneSandbox {

// In the parent: runs this test executable's test 'inner' (a DISABLED_ one, so that it does
// not run by itself) in the sandbox, and returns its exit status; 'output' gets what it
// printed. -1 when it could not be run; 'skip' then says why (not root, no mount namespace).
int RunInner(const std::string& inner, std::string& output, std::string& skip);

// In the child: /etc made writable for this namespace alone. False, with 'why', where that
// cannot be done: the test then skips, and RunInner reports the skip.
bool Enter(std::string& why);

// Links /etc/localtime to the named zone (as timedatectl does: a new link renamed over it).
void LinkZone(const std::string& zone);
// Puts a copy of the named zone in its place, with the copied file's time (cp -p).
void CopyZone(const std::string& zone);
// Writes the named zone's data over the file /etc/localtime is now.
void WriteZoneOver(const std::string& zone);

// What date(1) shows for the instant (or now) with the pattern, in the zone it reads.
QString DateAt(const QString& pattern, long long instant);
QString DateNow(const QString& pattern);

}  // namespace ZoneSandbox
