#include "roster/MainMenuState.h"

#include "roster/RosterModel.h"

namespace ombrix {

TMainMenuState MainMenuState(int currentShow)
{
    TMainMenuState st;
    const bool connected = currentShow != PresUnknown && currentShow != PresOffline;
    st.Connect = !connected;
    st.Disconnect = connected;
    st.Presence = st.AddContact = connected;
    st.CheckedTag = currentShow;
    return st;
}

} // namespace ombrix
