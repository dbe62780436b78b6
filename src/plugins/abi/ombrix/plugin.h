/*
 * The interface between the Ombrix client and its plug-in libraries.
 *
 * A library is a shared object named "zuv_NAME.so" (a plug-in) or
 * "obm_NAME.so" (a module) in the system module folder or in the user's
 * folder ($XDG_DATA_HOME/ombrix). It exports any of the procedures below, by
 * these names and with C linkage; the client calls only those it finds.
 *
 * Plain C: integers are int32_t, booleans one byte (nonzero = true). No C++
 * exception may leave a library's procedure; the client catches none.
 *
 * Texts are UTF-8, passed as char**: *text is NULL (an empty text) or a
 * NUL-terminated string.
 *   - Events (client -> library): *text is a block from host->alloc. To answer
 *     with a text, put a new block from host->alloc into *text and leave the
 *     old one; the client frees both after the call.
 *   - Commands (library -> client): an input text is only read. An output text
 *     overwrites *text with a new block from host->alloc, which the library
 *     frees with host->free; what *text held before is left to the library.
 * Accessors of the host table answer texts the same way as commands.
 *
 * Handles:
 *   - A contact is an int32_t contact id (> 0). A contact removed from the
 *     roster keeps its id; the accessors then fail and commands ignore it.
 *   - A stanza (ombrix_stanza*) is valid while the library holds it: during
 *     the event that hands it over, and after it until the library frees it
 *     with command 8 when the event's answer kept it (events 103 and 116
 *     answered true, event 114 always).
 *   - A string list (ombrix_strings*) from command 29 belongs to the library
 *     until host->strings_free.
 *   - Setup pages are Qt widgets: a page is a QWidget*, a clicked control is
 *     passed to the click routine as a QObject*; its "tag" property (an int)
 *     and the first four characters of its objectName (the library's module
 *     id) route the click.
 */
#ifndef OMBRIX_PLUGIN_H
#define OMBRIX_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OMBRIX_PLUGIN_ABI_VERSION 1

typedef uint8_t ombrix_bool;
typedef struct ombrix_stanza ombrix_stanza;
typedef struct ombrix_strings ombrix_strings;

/* The client's own services, handed to InitProc/InitProc2. Later versions of
 * the interface only append members; check abi_version and size. */
typedef struct ombrix_host {
    int32_t abi_version; /* OMBRIX_PLUGIN_ABI_VERSION of the client */
    int32_t size;        /* sizeof(ombrix_host) of the client */

    /* The client's memory manager for texts and blocks (commands 1 and 2). */
    void* (*alloc)(int32_t size);
    void (*free)(void* block);

    /* Stanzas: values as received (entities not decoded). Element and
     * attribute names are matched ignoring letter case. */
    int32_t (*stanza_count)(const ombrix_stanza* stanza); /* elements; -1 when invalid */
    ombrix_bool (*stanza_tag_name)(const ombrix_stanza* stanza, int32_t index, char** out);
    ombrix_bool (*stanza_tag_text)(const ombrix_stanza* stanza, const char* tag, char** out);
    ombrix_bool (*stanza_attr)(const ombrix_stanza* stanza, const char* tag, const char* attr, char** out);
    ombrix_bool (*stanza_attr_at)(const ombrix_stanza* stanza, int32_t index, const char* attr, char** out);
    ombrix_bool (*stanza_xml)(const ombrix_stanza* stanza, char** out); /* the unit as received */

    /* Contacts by id; false (or 0) when the contact is gone. */
    ombrix_bool (*contact_jid)(int32_t contact, char** out);      /* bare address */
    ombrix_bool (*contact_full_jid)(int32_t contact, char** out); /* with the last resource */
    ombrix_bool (*contact_name)(int32_t contact, char** out);
    ombrix_bool (*contact_group)(int32_t contact, char** out);
    int32_t (*contact_presence)(int32_t contact); /* 1 offline, 2 online, 3 away, 4 dnd, 5 chat; 0 gone */
    int32_t (*contact_find)(const char* jid);     /* the id of a roster contact, 0 when none */

    /* String lists. */
    int32_t (*strings_count)(const ombrix_strings* list); /* -1 when invalid */
    ombrix_bool (*strings_get)(const ombrix_strings* list, int32_t index, char** out);
    void (*strings_free)(ombrix_strings* list);
} ombrix_host;

/* The client's callback: (command, the caller's PluginId, text, value, data).
 * Any thread may call command 20 (and 1, 2); every other command only on the
 * thread that called the library (the client's main thread). */
typedef ombrix_bool (*ombrix_host_callback)(int32_t command, int32_t plugin_id, char** text, int32_t* value,
                                            void** data);

/* Commands. Result true unless noted; false for an unknown PluginId or number. */
enum {
    OMBRIX_CMD_GETMEM = 1,              /* *value bytes -> *data */
    OMBRIX_CMD_FREEMEM = 2,             /* frees *data */
    OMBRIX_CMD_SETMODULEID = 3,         /* text: the first 4 characters, padded with '*' */
    OMBRIX_CMD_ADDCONTACTMENUITEM = 4,  /* text caption, *value command, *data image index (intptr_t; 99 none) */
    OMBRIX_CMD_SENDXML = 6,             /* text: one stanza; true when it was sent */
    OMBRIX_CMD_GETTEMPDIR = 7,          /* -> text, ending in '/' */
    OMBRIX_CMD_FREESTANZA = 8,          /* *data: a stanza the library holds */
    OMBRIX_CMD_ACCEPTMESSAGES = 9,      /* *value 1: module messages are handed over */
    OMBRIX_CMD_GETOWNJID = 10,          /* -> text */
    OMBRIX_CMD_GETOWNADDRESS = 11,      /* -> text: the session's local address */
    OMBRIX_CMD_CREATESERVER = 12,       /* transfers: *data a transfer record */
    OMBRIX_CMD_KILLSERVER = 13,
    OMBRIX_CMD_REQUESTCONNECTION = 14,
    OMBRIX_CMD_CREATETRANSFER = 15,     /* -> *data a transfer record */
    OMBRIX_CMD_GETBANNER = 16,          /* text what, *value number handed back with event 107 */
    OMBRIX_CMD_SERVEFILE = 17,          /* text key, *data contact id (intptr_t) */
    OMBRIX_CMD_RECEIVEFILE = 18,        /* text key, *value user value, *data contact id (intptr_t) */
    OMBRIX_CMD_GETCPUSPEED = 19,        /* -> *value MHz */
    OMBRIX_CMD_POSTTOMAINTHREAD = 20,   /* *value, text, *data come back with event 113 */
    OMBRIX_CMD_GETRESOURCEDIR = 21,     /* -> text: "resource/" of the library's folder */
    OMBRIX_CMD_ADDMODULEMENUITEM = 22,  /* text caption, *value command, *data image index (intptr_t) */
    OMBRIX_CMD_REGISTERREQUESTID = 23,  /* text: a stanza id whose result comes with event 116 */
    OMBRIX_CMD_ADDCONTACTFILTER = 24,   /* text: PATTERN "##" VALUE */
    OMBRIX_CMD_ADDSEARCHSERVICE = 25,   /* text: name prefix, *value number */
    OMBRIX_CMD_LOADIMAGE = 26,          /* text: a PNG beside the library -> *value image index */
    OMBRIX_CMD_GETLANGUAGECODE = 27,    /* -> text */
    OMBRIX_CMD_GETLANGUAGENAME = 28,    /* -> text */
    OMBRIX_CMD_LOADLANGUAGEFILE = 29,   /* text name -> *data ombrix_strings*, *value 1/0 */
    OMBRIX_CMD_DENYWHENAWAY = 30        /* *value 1: refuse module messages while away */
};

/* Events, sent to the library's CallBack(code, arg, text, value, data). */
enum {
    OMBRIX_CB_SHAREFILES = 31,          /* text: lines, *value contact id; to "FLS1" only */
    OMBRIX_CB_OPENMODULEMESSAGE = 101,  /* *value contact id, *data stanza (lent); true: handled */
    OMBRIX_CB_MENUENABLED = 102,        /* arg PluginId, *value command; result: enabled */
    OMBRIX_CB_MODULEMESSAGE = 103,      /* *value contact id, *data stanza; true: the library keeps it */
    OMBRIX_CB_CLIENTCONNECTED = 104,
    OMBRIX_CB_SERVERCONNECTED = 105,
    OMBRIX_CB_SESSIONENDED = 106,
    OMBRIX_CB_BANNERREADY = 107,
    OMBRIX_CB_QUERYCLOSE = 110,         /* *value 10; leave 332 to keep the window open */
    OMBRIX_CB_CLIENTFAILED = 111,
    OMBRIX_CB_SERVERFAILED = 112,
    OMBRIX_CB_MAINTHREADCALL = 113,     /* text, *value, *data as given to command 20 */
    OMBRIX_CB_MODULEREQUEST = 114,      /* *value contact id, *data stanza: the library owns it */
    OMBRIX_CB_LOGGEDIN = 115,
    OMBRIX_CB_REQUESTRESULT = 116,      /* text id, *data stanza; true: the library keeps it */
    OMBRIX_CB_TRANSLATEMODULEITEM = 117,/* arg PluginId, text caption, *value command; true: new caption */
    OMBRIX_CB_TRANSLATECONTACTITEM = 118,
    OMBRIX_CB_LANGUAGE = 119,           /* text: the language code */
    OMBRIX_CB_BRINGTOFRONT = 120        /* true: the library brought the window forward */
};

/* The value event 110 must leave to keep the main window open. */
#define OMBRIX_KEEP_OPEN 332
/* The image index of a menu item without an image. */
#define OMBRIX_NO_IMAGE 99

/* Setup pages: TabCallback operations (offline / logged in). */
enum {
    OMBRIX_TAB_COUNT = 1, OMBRIX_TAB_COUNT_ONLINE = 11,
    OMBRIX_TAB_CREATE = 2, OMBRIX_TAB_CREATE_ONLINE = 13,
    OMBRIX_TAB_SHOW = 3, OMBRIX_TAB_SHOW_ONLINE = 12,
    OMBRIX_TAB_APPLY = 4, OMBRIX_TAB_APPLY_ONLINE = 15,
    OMBRIX_TAB_RELEASE = 5, OMBRIX_TAB_RELEASE_ONLINE = 14,
    OMBRIX_TAB_CLICK = 30
};

/* Operation 30 passes the library's pages in *page as this list. */
typedef struct ombrix_page_list {
    int32_t count;
    void** pages; /* QWidget* each */
} ombrix_page_list;

/* The setup window's click routine, handed over with Create: call it with a
 * control (QObject*) of one of the library's pages. */
typedef void (*ombrix_click_handler)(void* control);

/* Exports. */
typedef void (*ombrix_init_proc)(const ombrix_host* host, ombrix_host_callback callback, int32_t* plugin_id);
typedef void (*ombrix_init_proc2)(const ombrix_host* host, ombrix_host_callback callback, int32_t plugin_id,
                                  int32_t* required_version, int32_t* required_level);
typedef void (*ombrix_register_proc)(void);
typedef void (*ombrix_done_proc)(void);
typedef void (*ombrix_menu_item)(int32_t contact, int32_t command);
typedef void (*ombrix_button_item)(int32_t command);
typedef ombrix_bool (*ombrix_callback)(int32_t code, int32_t arg, char** text, int32_t* value, void** data);
/* (operation, page, size: width | height << 16, index, click routine, setup window as QWidget*) */
typedef void (*ombrix_tab_callback)(int32_t operation, void** page, int32_t size, int32_t* index,
                                    ombrix_click_handler click, void* setup_window);

#ifdef __cplusplus
}
#endif

#endif /* OMBRIX_PLUGIN_H */
