#include "openstore.h"

#include "pgstore.h"
#include "sqlitestore.h"

bool IsPostgresUri(const std::string& db)
{
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::string DisplayDatabase(const std::string& db)
{
    if (!IsPostgresUri(db))
        return db;
    std::string shown = db;
    // postgresql://user:password@host...: the user info ends at the last '@'
    // before the path.
    const std::size_t start = shown.find("://") + 3;
    const std::size_t end = std::min(shown.find_first_of("/?#", start), shown.size());
    const std::size_t at = shown.rfind('@', end);
    if (at != std::string::npos && at >= start) {
        const std::size_t colon = shown.find(':', start);
        if (colon != std::string::npos && colon < at)
            shown.replace(colon + 1, at - colon - 1, "***");
    }
    // ...?password=secret&...
    for (std::size_t pos = shown.find("password="); pos != std::string::npos;
         pos = shown.find("password=", pos + 1)) {
        if (pos == 0 || (shown[pos - 1] != '?' && shown[pos - 1] != '&'))
            continue;
        const std::size_t value = pos + 9;
        const std::size_t stop = std::min(shown.find_first_of("&#", value), shown.size());
        shown.replace(value, stop - value, "***");
    }
    return shown;
}

std::unique_ptr<CStore> OpenStore(const std::string& db, std::chrono::milliseconds timeout)
{
    if (IsPostgresUri(db))
        return std::make_unique<CPgStore>(db, timeout);
    return std::make_unique<CSqliteStore>(db);
}
