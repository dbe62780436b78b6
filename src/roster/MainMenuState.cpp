/*
 * Derives the main menu's items from the own show: Connect only while unknown or offline, the
 * others only otherwise.
 */
#include "roster/MainMenuState.h"


namespace ombrix {

TMainMenuState MainMenuState(PresenceCode currentShow)
{
    TMainMenuState st;
    const bool connected = currentShow != PresUnknown && currentShow != PresOffline;
    st.Connect = !connected;
    st.Disconnect = connected;
    st.Presence = st.AddContact = connected;
    st.Checked = currentShow;
    return st;
}

} // namespace ombrix
