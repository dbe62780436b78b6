/*
 * Maps a text number to its built-in English text from a fixed table indexed by number. A null
 * slot means the number has no text, and BuiltInText returns UnknownTextDescriptor for it as well
 * as for numbers out of range. An empty-string slot is a real, empty text. LangText falls back to
 * this table when the loaded language has no line for a number, and LangFormat takes the English
 * pattern from here to check that a translation uses the same %s and %d placeholders.
 */
#include "core/LangText.h"

namespace ombrix {

namespace {
// nullptr marks a number that has no text of its own.
const char* const BuiltInTexts[BuiltInTextCount] = {
    nullptr, // 0
    "Acting as server (%s)", // 1
    "Connection request (%s)", // 2
    "Acting as server (sending file %s)", // 3
    "Request to recieve file (file %s)", // 4
    "Trying to direct connect (%s)", // 5
    "Trying to tunnel connect (%s)", // 6
    "Tunnel server connect request", // 7
    "Tunnel connection can't be established", // 8
    "Tunnel connection can't be established (%s)", // 9
    "Connection can't be established", // 10
    "Direct connection can't be established (%s)", // 11
    "offline", // 12
    "Can't connect to OMBRIX server. SOCKS server has returned invalid message", // 13
    "Can't connect to OMBRIX server. Bad autorization to SOCKS v5 proxy server", // 14
    "Can't connect to OMBRIX server. Connection can't be established by proxy server", // 15
    "Can't connect to OMBRIX server. SOCKS5 GSS-API not supported. Please send to \"bugs@ombrix.net\".", // 16
    "Can't connect to OMBRIX server. Please try it again later", // 17
    "Status: ", // 18
    "Group: ", // 19
    "Read message", // 20
    "User authorization request", // 21
    "Introduce yourself to \"%s\" ", // 22
    "user authorization request:", // 23
    "Message to user:", // 24
    "Send", // 25
    "Cancel", // 26
    "\"Date: \"dd.mm.yyyy", // 27
    "\"Time: \"hh.nn", // 28
    "Message to <%s>", // 29
    "Registration info not OK", // 30
    "Message from <%s>", // 31
    "Messages history - user %s", // 32
    "You can't open more history windows", // 33
    "User \"%s\" want's to subscribe your presence. Do you agree?", // 34
    "online users", // 35
    "offline users", // 36
    "unauthorized users", // 37
    nullptr, // 38
    nullptr, // 39
    nullptr, // 40
    nullptr, // 41
    nullptr, // 42
    nullptr, // 43
    nullptr, // 44
    nullptr, // 45
    nullptr, // 46
    nullptr, // 47
    nullptr, // 48
    nullptr, // 49
    "Connect to ombrix", // 50
    "Disconnect", // 51
    "Presence", // 52
    "Online", // 53
    "Chat", // 54
    "Away", // 55
    "DND", // 56
    "Add user / search", // 57
    "Go to Ombrix portal", // 58
    "Download plugins", // 59
    "Setup", // 60
    "Show status window", // 61
    "Quit", // 62
    "Send message", // 63
    nullptr, // 64
    "Message history", // 65
    "Subscription", // 66
    "Subscribe", // 67
    "Unsubscribe my presence", // 68
    "Remove from contact list", // 69
    "My presence for user", // 70
    "Offline", // 71
    "ombrix client error:", // 72
    "Error message", // 73
    "For installing or upgrading Ombrix module, you must close all Ombrix windows. After closing of all windows click click \"NEXT >>\".", // 74
    "Ombrix modules install / upgrade", // 75
    "Downloaded file: %s", // 76
    "Can't open archive file (%s). Sorry, file is possibly corrupt.", // 77
    "Installation canceled. For future install of this module, please double-click\ron file \"%s\".\rIf you downloaded other modules, please double-click on .OBX file to install.", // 78
    "Ombrix installation: can't extract all files in module !!\rCheck that all Ombrix clients are closed and file is downloaded correctly.\rFor more information visit http://www.ombrix.net/", // 79
    "Finish", // 80
    "May I start Ombrix client to test your new module?", // 81
    "Ombrix installation: ", // 82
    "NEXT >>", // 83
    "Find...", // 84
    "Enter text to search:", // 85
    "From beginning", // 86
    "Case sensetive", // 87
    "Search", // 88
    "Downloading...", // 89
    "Page %d", // 90
    "%d items", // 91
    "Find...", // 92
    "Clear all", // 93
    "Close", // 94
    "Ombrix informations", // 95
    "Wellcome to OMBRIX.NETWOTK community !\r\n\r\nto continue setup, please click \"next\"...", // 96
    "Ombrix setup wizzard", // 97
    "Please wait...", // 98
    "Please, select if your are:", // 99
    "New user of OMBRIX.NETWORK", // 100
    "Existing user of OMBRIX.NETWORK", // 101
    "Login...", // 102
    "Name:", // 103
    "Password:", // 104
    "Resource:", // 105
    "ombrix.network login:", // 106
    "Register as a new user", // 107
    "Login", // 108
    "To:", // 109
    "From:", // 110
    "Subject:", // 111
    "Message body:", // 112
    "OK    (ctrl+enter)", // 113
    "Reply (ctrl+r)", // 114
    "Print", // 115
    "History", // 116
    "ombrix registration", // 117
    "ombrix registration:", // 118
    "If you want to be registrered user of Ombrix.network, please fill this information:", // 119
    "Continue...", // 120
    "ombrix user find", // 121
    "Add ombrix users", // 122
    "Username         at server:", // 123
    "Search by", // 124
    "Search for:", // 125
    "Full name", // 126
    "Username", // 127
    "Add", // 128
    "Can't add this user.", // 129
    "Nobody is matching your query", // 130
    "Ombrix user subscription", // 131
    "user authorization acception:", // 132
    "User \"%s\" want's to subscribe your presence. Do you agree?", // 133
    "Message from user:", // 134
    "Add user to my contact list", // 135
    "Send my request for authorization", // 136
    "Authorize user", // 137
    "Reject user", // 138
    "ombrix user info", // 139
    "Full user's EID:", // 140
    "User group:", // 141
    "User nickname:", // 142
    "OK", // 143
    "Ombrix users server:", // 144
    "Port:", // 145
    "Secure port:", // 146
    "Secure connection (SSL)", // 147
    "Connection", // 148
    "direct connection\r\nSOCKS v4 proxy\r\nSOCKS v5 proxy", // 149
    "SOCKS v5 security", // 150
    "Username:", // 151
    "Proxy server name:", // 152
    "Ombrix client always stay on top on desktop", // 153
    "Automatically show incoming messages", // 154
    "when I am online", // 155
    "when I chat", // 156
    "Bring Ombrix on top when message comes in", // 157
    "Run Ombrix client on windows start", // 158
    "Automaticaly connect on startup", // 159
    "Confirm all subscription requests", // 160
    "Show only online users in contact list", // 161
    "Play sound when message comes in", // 162
    "Show small images in contact list", // 163
    "Sticky window", // 164
    "Save", // 165
    "ombrix setup", // 166
    "Local settings", // 167
    "My settings", // 168
    "Connection", // 169
    "My language", // 170
    "Installed languages:", // 171
    "Download more languages", // 172
    "Window is dockable", // 173
    "Group color:", // 174
    "pt", // 175
    "Change", // 176
    "Contact list font", // 177
    "Dialog font", // 178
    "Caption's font", // 179
    "Show colored groups", // 180
    "<no grouped users>", // 181
    "About", // 182
    "new text messages", // 183
    "auto re-connect failed, trying again", // 184
    "Remove unwanted users", // 185
    "You can't edit more users at one time", // 186
    "", // 187
    "", // 188
    "", // 189
    "Edit my vCard info", // 190
    "About vCard", // 191
    "A vCard is like an electronic business card. This \"card\" contains all of the information that people would use to contact you in some way. It is a world-wide standard way of representing your address, email information, name, and other related info.", // 192
    "Once you fill in the information in this dialog box, anyone using Ombrix can view your vCard. This information is available to anyone (not those just listed in your contact list).", // 193
    "Basic info", // 194
    "First (Given)", // 195
    "Middle", // 196
    "Last (Family)", // 197
    "Nick Name:", // 198
    "Email:", // 199
    "Ombrix address", // 200
    "NOTE: Fields in BOLD are required.", // 201
    "Personal info", // 202
    "Personal URL:", // 203
    "Occupation:", // 204
    "Birthday:", // 205
    "Format: mm/dd/yyyy", // 206
    "Email Addresses:", // 207
    "Home", // 208
    "Address 1:", // 209
    "Address 2:", // 210
    "City / Locality:", // 211
    "State / Region:", // 212
    "Zip / Postal Code:", // 213
    "Country:", // 214
    "Voice Tel:", // 215
    "Fax Tel:", // 216
    "Work", // 217
    "Company Name:", // 218
    "Org. Unit (Dept):", // 219
    "Title:", // 220
    "Forward (ctrl+f)", // 221
    "Edit user", // 222
    "Contact email:", // 223
    "Server URL:", // 224
    "Valid:", // 225
    "Fingerprint:", // 226
    "SSL Security info:", // 227
    "YES", // 228
    "NO", // 229
    "Company:", // 230
    "Presence...", // 231
    "Your status description:", // 232
    "To change you presence click here\r\nTo specify additional details, use CTRL+click", // 233
    "Deny CHAT in DND or Away mode", // 234
    "%s\r\nSending: %s", // 235
    "modules", // 236
    "User \"%s\" isn't subscribed. Do you want to subscribe for presence?", // 237
    "Help", // 238
    "Show messages count in group title", // 239
    "", // 240
    "", // 241
    "", // 242
    "", // 243
    "", // 244
    "", // 245
    "", // 246
    "", // 247
    "", // 248
    "", // 249
};
} // namespace

// Example: 235 gives "%s\r\nSending: %s", whose placeholder kinds "ss" a translation must repeat,
// or LangFormat uses this English text. Some entries hold several lines, separated by "\r" or
// "\r\n".
std::string BuiltInText(int number)
{
    // The range test comes before the table read, so negative and too-large numbers never index
    // the array; slots 0, 38 to 49 and 64 are null and give the descriptor.
    if (number < 0 || number >= BuiltInTextCount || BuiltInTexts[number] == nullptr)
        return UnknownTextDescriptor;
    // The string is copied out of the static table; slots such as 187 return an empty string, not
    // the descriptor.
    return BuiltInTexts[number];
}

} // namespace ombrix
