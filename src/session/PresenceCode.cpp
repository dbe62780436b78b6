/*
 * Maps a presence code to its show word; unknown or out-of-range codes give "online".
 */
#include "session/PresenceCode.h"

namespace ombrix {

const char* ShowWord(int code)
{
    static const char* const words[] = {"online", "offline", "online", "away", "dnd", "chat"};
    return code >= 0 && code <= 5 ? words[code] : "online";
}

} // namespace ombrix
