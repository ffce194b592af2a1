// The efun definition table.
//
// Rows are sorted by name (strcmp order); `new` and `clone_object` share an instruction.
// The argument lists are kept in instruction order, each efun's block marked with its
// start index; a new efun appends its lists at the end.
#include "compiler/efun_defs.h"

#include <cstring>

#include "compiler/instrs.h"
#include "compiler/program.h"
#include "values/hash.h"
#include "values/svalue.h"

// One block per efun that takes arguments. Each argument gets a list of accepted TYPE_ words ended
// by 0, and the lists follow the argument order. The comment above each block gives its start
// index and the efun's instruction number. MOD_ARRAY marks an array of the type it is ORed with.
// For example, call_other's block at 2 accepts an object, string or object array for argument one
// (2 to 5) and a string or any array for argument two (6 to 8). The next block therefore starts at
// 9.
const int32_t efun_arg_types[] = {
    // 0: 84 simul_efun
    TYPE_STRING, 0,
    // 2: 85 call_other
    TYPE_OBJECT, TYPE_STRING, TYPE_OBJECT | MOD_ARRAY, 0, TYPE_STRING, TYPE_ANY | MOD_ARRAY, 0,
    // 9: 86 present
    TYPE_STRING, TYPE_OBJECT, 0, TYPE_OBJECT, 0,
    // 14: 88 this_player
    TYPE_NUMBER, 0,
    // 16: 89 clone_object
    TYPE_STRING, 0,
    // 18: 89 new
    TYPE_STRING, 0,
    // 20: 90 move_object
    TYPE_OBJECT, TYPE_STRING, 0, TYPE_OBJECT, TYPE_STRING, 0,
    // 26: 91 previous_object
    TYPE_NUMBER, 0,
    // 28: 92 sizeof
    TYPE_ANY, 0,
    // 30: 93 destruct
    TYPE_OBJECT, 0,
    // 32: 94 file_name
    TYPE_OBJECT, 0,
    // 34: 95 environment
    TYPE_OBJECT, 0,
    // 36: 96 capitalize
    TYPE_STRING, 0,
    // 38: 97 explode
    TYPE_STRING, 0, TYPE_STRING, 0,
    // 42: 98 implode
    TYPE_ANY | MOD_ARRAY, 0, TYPE_STRING, 0,
    // 46: 99 all_inventory
    TYPE_OBJECT, 0,
    // 48: 100 call_out
    TYPE_STRING, 0, TYPE_NUMBER, 0,
    // 52: 101 member_array
    TYPE_ANY, 0, TYPE_ANY | MOD_ARRAY, 0, TYPE_NUMBER, 0,
    // 58: 102 notify_fail
    TYPE_STRING, 0,
    // 60: 103 input_to
    TYPE_STRING, 0,
    // 62: 104 random
    TYPE_NUMBER, 0,
    // 64: 105 save_object
    TYPE_STRING, 0, TYPE_NUMBER, 0,
    // 68: 106 add_action
    TYPE_STRING, 0, TYPE_STRING, 0, TYPE_NUMBER, 0,
    // 74: 108 lower_case
    TYPE_STRING, 0,
    // 76: 109 first_inventory
    TYPE_OBJECT, TYPE_STRING, 0,
    // 79: 110 next_inventory
    TYPE_OBJECT, 0,
    // 81: 111 command
    TYPE_STRING, 0, TYPE_OBJECT, 0,
    // 85: 112 replace_string
    TYPE_STRING, 0, TYPE_STRING, 0, TYPE_STRING, 0, TYPE_NUMBER, 0, TYPE_NUMBER, 0,
    // 95: 113 restore_object
    TYPE_STRING, 0, TYPE_NUMBER, 0,
    // 99: 115 get_dir
    TYPE_STRING, 0, TYPE_NUMBER, 0,
    // 103: 116 strsrch
    TYPE_STRING, 0, TYPE_STRING, TYPE_NUMBER, 0, TYPE_NUMBER, 0,
    // 110: 117 write
    TYPE_ANY, 0,
    // 112: 118 tell_object
    TYPE_OBJECT, 0, TYPE_STRING, 0,
    // 116: 119 say
    TYPE_STRING, 0, TYPE_OBJECT, TYPE_OBJECT | MOD_ARRAY, 0,
    // 121: 120 shout
    TYPE_STRING, 0,
    // 123: 121 receive
    TYPE_STRING, 0,
    // 125: 122 tell_room
    TYPE_OBJECT, TYPE_STRING, 0, TYPE_STRING, TYPE_OBJECT, TYPE_NUMBER, TYPE_REAL, 0, TYPE_OBJECT | MOD_ARRAY, 0,
    // 135: 123 message
    TYPE_STRING, 0, TYPE_STRING, 0, TYPE_OBJECT, TYPE_STRING, TYPE_ANY | MOD_ARRAY, TYPE_NUMBER, 0, TYPE_OBJECT, TYPE_OBJECT | MOD_ARRAY, 0,
    // 147: 124 find_object
    TYPE_STRING, 0,
    // 149: 125 find_living
    TYPE_STRING, 0,
    // 151: 126 find_player
    TYPE_STRING, 0,
    // 153: 127 find_call_out
    TYPE_STRING, 0,
    // 155: 128 allocate_mapping
    TYPE_NUMBER, 0,
    // 157: 129 map_delete
    TYPE_MAPPING, 0, TYPE_ANY, 0,
    // 161: 130 values
    TYPE_MAPPING, 0,
    // 163: 131 keys
    TYPE_MAPPING, 0,
    // 165: 132 match_path
    TYPE_MAPPING, 0, TYPE_STRING, 0,
    // 169: 133 clonep
    TYPE_ANY, 0,
    // 171: 134 intp
    TYPE_ANY, 0,
    // 173: 135 undefinedp
    TYPE_ANY, 0,
    // 175: 136 nullp
    TYPE_ANY, 0,
    // 177: 137 floatp
    TYPE_ANY, 0,
    // 179: 138 stringp
    TYPE_ANY, 0,
    // 181: 139 virtualp
    TYPE_ANY, 0,
    // 183: 140 functionp
    TYPE_ANY, 0,
    // 185: 141 pointerp
    TYPE_ANY, 0,
    // 187: 142 objectp
    TYPE_ANY, 0,
    // 189: 143 bufferp
    TYPE_ANY, 0,
    // 191: 144 inherits
    TYPE_STRING, 0, TYPE_ANY, 0,
    // 195: 145 replace_program
    TYPE_STRING, 0,
    // 197: 146 allocate_buffer
    TYPE_NUMBER, 0,
    // 199: 147 regexp
    TYPE_STRING | MOD_ARRAY, 0, TYPE_STRING, 0,
    // 203: 148 allocate
    TYPE_NUMBER, 0,
    // 205: 149 to_int
    TYPE_NUMBER, TYPE_STRING, TYPE_REAL, TYPE_BUFFER, 0,
    // 210: 150 to_float
    TYPE_NUMBER, TYPE_STRING, TYPE_REAL, 0,
    // 214: 152 crc32
    TYPE_STRING, TYPE_BUFFER, 0,
    // 217: 153 read_buffer
    TYPE_STRING, TYPE_BUFFER, 0, TYPE_NUMBER, 0, TYPE_NUMBER, 0,
    // 224: 154 write_file
    TYPE_STRING, 0, TYPE_STRING, 0,
    // 228: 155 rename
    TYPE_STRING, 0, TYPE_STRING, 0,
    // 232: 156 write_bytes
    TYPE_STRING, 0, TYPE_NUMBER, 0, TYPE_NUMBER, TYPE_STRING, TYPE_BUFFER, 0,
    // 240: 157 write_buffer
    TYPE_STRING, TYPE_BUFFER, 0, TYPE_NUMBER, 0, TYPE_NUMBER, TYPE_STRING, TYPE_BUFFER, 0,
    // 249: 158 file_size
    TYPE_STRING, 0,
    // 251: 159 read_bytes
    TYPE_STRING, 0, TYPE_NUMBER, 0, TYPE_NUMBER, 0,
    // 257: 160 read_file
    TYPE_STRING, 0, TYPE_NUMBER, 0, TYPE_NUMBER, 0,
    // 263: 161 cp
    TYPE_STRING, 0, TYPE_STRING, 0,
    // 267: 162 mkdir
    TYPE_STRING, 0,
    // 269: 163 rm
    TYPE_STRING, 0,
    // 271: 164 rmdir
    TYPE_STRING, 0,
    // 273: 165 clear_bit
    TYPE_STRING, 0, TYPE_NUMBER, 0,
    // 277: 166 test_bit
    TYPE_STRING, 0, TYPE_NUMBER, 0,
    // 281: 167 set_bit
    TYPE_STRING, 0, TYPE_NUMBER, 0,
    // 285: 168 crypt
    TYPE_STRING, 0, TYPE_STRING, TYPE_NUMBER, 0,
    // 290: 169 ctime
    TYPE_NUMBER, 0,
    // 292: 170 debug_info
    TYPE_NUMBER, 0, TYPE_OBJECT, 0,
    // 296: 173 exec
    TYPE_OBJECT, 0, TYPE_OBJECT, 0,
    // 300: 174 localtime
    TYPE_NUMBER, 0,
    // 302: 175 function_exists
    TYPE_STRING, 0, TYPE_OBJECT, 0,
    // 306: 177 objects
    TYPE_STRING, 0, TYPE_OBJECT, 0,
    // 310: 178 process_string
    TYPE_STRING, 0,
    // 312: 179 process_value
    TYPE_STRING, 0,
    // 314: 180 break_string
    TYPE_STRING, TYPE_NUMBER, 0, TYPE_NUMBER, 0, TYPE_NUMBER, TYPE_STRING, 0,
    // 322: 182 query_idle
    TYPE_OBJECT, 0,
    // 324: 183 query_ip_name
    TYPE_OBJECT, 0,
    // 326: 184 query_ip_number
    TYPE_OBJECT, 0,
    // 328: 185 query_snoop
    TYPE_OBJECT, 0,
    // 330: 186 query_snooping
    TYPE_OBJECT, 0,
    // 332: 187 remove_call_out
    TYPE_STRING, 0,
    // 334: 188 set_heart_beat
    TYPE_NUMBER, 0,
    // 336: 189 query_heart_beat
    TYPE_OBJECT, 0,
    // 338: 190 set_hide
    TYPE_NUMBER, 0,
    // 340: 191 set_living_name
    TYPE_STRING, 0,
    // 342: 192 set_reset
    TYPE_OBJECT, 0, TYPE_NUMBER, 0,
    // 346: 193 shadow
    TYPE_OBJECT, 0, TYPE_NUMBER, 0,
    // 350: 194 query_shadowing
    TYPE_OBJECT, 0,
    // 352: 195 snoop
    TYPE_OBJECT, 0, TYPE_OBJECT, 0,
    // 356: 196 sort_array
    TYPE_ANY | MOD_ARRAY, 0, TYPE_NUMBER, TYPE_STRING, 0, TYPE_OBJECT, TYPE_STRING, 0,
    // 364: 197 tail
    TYPE_STRING, 0,
    // 366: 198 throw
    TYPE_ANY, 0,
    // 368: 200 unique_array
    TYPE_ANY | MOD_ARRAY, 0, TYPE_STRING, 0, TYPE_ANY, 0,
    // 374: 201 deep_inherit_list
    TYPE_OBJECT, 0,
    // 376: 202 inherit_list
    TYPE_OBJECT, 0,
    // 378: 203 strlen
    TYPE_STRING, 0,
    // 380: 204 printf
    TYPE_STRING, 0,
    // 382: 205 sprintf
    TYPE_STRING, 0,
    // 384: 206 mapp
    TYPE_ANY, 0,
    // 386: 207 stat
    TYPE_STRING, 0, TYPE_NUMBER, 0,
    // 390: 208 remove_action
    TYPE_STRING, 0, TYPE_STRING, 0,
    // 394: 209 living
    TYPE_ANY, 0,
    // 396: 210 interactive
    TYPE_ANY, 0,
    // 398: 211 in_edit
    TYPE_ANY, 0,
    // 400: 212 in_input
    TYPE_ANY, 0,
    // 402: 216 userp
    TYPE_ANY, 0,
    // 404: 217 wizardp
    TYPE_ANY, 0,
    // 406: 219 domain_stats
    TYPE_STRING, 0,
    // 408: 220 set_author
    TYPE_STRING, 0,
    // 410: 221 author_stats
    TYPE_STRING, 0,
    // 412: 222 memory_info
    TYPE_OBJECT, 0,
    // 414: 223 get_config
    TYPE_NUMBER, 0,
    // 416: 224 export_uid
    TYPE_OBJECT, 0,
    // 418: 225 geteuid
    TYPE_FUNCTION, TYPE_OBJECT, 0,
    // 421: 226 getuid
    TYPE_OBJECT, 0,
    // 423: 227 seteuid
    TYPE_STRING, TYPE_NUMBER, 0,
    // 426: 228 get_char
    TYPE_STRING, 0,
    // 428: 229 children
    TYPE_STRING, 0,
    // 430: 230 reload_object
    TYPE_OBJECT, 0,
    // 432: 231 socket_create
    TYPE_NUMBER, 0, TYPE_STRING, 0, TYPE_STRING, 0,
    // 438: 232 socket_bind
    TYPE_NUMBER, 0, TYPE_NUMBER, 0,
    // 442: 233 socket_listen
    TYPE_NUMBER, 0, TYPE_STRING, 0,
    // 446: 234 socket_accept
    TYPE_NUMBER, 0, TYPE_STRING, 0, TYPE_STRING, 0,
    // 452: 235 socket_connect
    TYPE_NUMBER, 0, TYPE_STRING, 0, TYPE_STRING, 0, TYPE_STRING, 0,
    // 460: 236 socket_write
    TYPE_NUMBER, 0, TYPE_ANY, 0, TYPE_STRING, 0,
    // 466: 237 socket_close
    TYPE_NUMBER, 0,
    // 468: 238 socket_release
    TYPE_NUMBER, 0, TYPE_OBJECT, 0, TYPE_STRING, 0,
    // 474: 239 socket_acquire
    TYPE_NUMBER, 0, TYPE_STRING, 0, TYPE_STRING, 0, TYPE_STRING, 0,
    // 482: 240 socket_error
    TYPE_NUMBER, 0,
    // 484: 241 socket_address
    TYPE_NUMBER, TYPE_OBJECT, 0,
    // 487: 243 error
    TYPE_STRING, 0,
    // 489: 244 errorp
    TYPE_ANY, 0,
    // 491: 246 strcmp
    TYPE_STRING, 0, TYPE_STRING, 0,
    // 495: 247 ed
    TYPE_STRING, 0, TYPE_STRING, 0, TYPE_STRING, TYPE_NUMBER, 0, TYPE_NUMBER, 0,
    // 504: 248 cos
    TYPE_REAL, 0,
    // 506: 249 sin
    TYPE_REAL, 0,
    // 508: 250 tan
    TYPE_REAL, 0,
    // 510: 251 asin
    TYPE_REAL, 0,
    // 512: 252 acos
    TYPE_REAL, 0,
    // 514: 253 atan
    TYPE_REAL, 0,
    // 516: 254 sqrt
    TYPE_REAL, 0,
    // 518: 255 log
    TYPE_REAL, 0,
    // 520: 256 pow
    TYPE_REAL, 0, TYPE_REAL, 0,
    // 524: 257 exp
    TYPE_REAL, 0,
    // 526: 258 floor
    TYPE_REAL, 0,
    // 528: 259 ceil
    TYPE_REAL, 0,
    // 530: 261 deep_inventory
    TYPE_OBJECT, 0,
    // 532: 262 filter_array
    TYPE_ANY | MOD_ARRAY, 0, TYPE_STRING, 0, TYPE_OBJECT, TYPE_STRING, 0, TYPE_ANY, 0,
    // 541: 263 map_array
    TYPE_ANY | MOD_ARRAY, TYPE_MAPPING, 0, TYPE_STRING, 0, TYPE_OBJECT, TYPE_STRING, 0, TYPE_ANY, 0,
    // 551: 265 mud_status
    TYPE_NUMBER, 0,
    // 553: 266 dumpallobj
    TYPE_STRING, 0,
    // 555: 269 set_light
    TYPE_NUMBER, 0,
    // 557: 272 refs
    TYPE_ANY, 0,
    // 559: 273 dump_prog
    TYPE_OBJECT, 0,
    // 561: 274 set_eval_limit
    TYPE_NUMBER, 0,
    // 563: 275 swap
    TYPE_OBJECT, 0,
    // 565: 276 shutdown
    TYPE_NUMBER, 0,
    // 567: 277 resolve
    TYPE_STRING, 0, TYPE_STRING, 0,
    // 571: 278 send_gmcp
    TYPE_STRING, 0, TYPE_STRING, 0, TYPE_OBJECT, 0,
};

// Each row holds: the name, the instruction, the minimum and maximum argument counts (-1 maximum:
// no upper bound, as in call_other and printf), and the return type. Next come T_ masks for the
// first two arguments (0 where none is given) and, in the eighth field, F_THIS_OBJECT or F_CONST0
// in the rows that set it, otherwise 0. The last two fields are the block start in efun_arg_types
// (-1 for efuns with no arguments) and the number of argument lists in that block.
const efun_def predefs[] = {
    {"acos", F_ACOS, 1, 1, TYPE_REAL, T_FLOAT, 0, 0, 512, 1},
    {"add_action", F_ADD_ACTION, 2, 3, TYPE_VOID, T_STRING, T_STRING, 0, 68, 3},
    {"all_inventory", F_ALL_INVENTORY, 1, 1, TYPE_OBJECT | MOD_ARRAY, T_OBJECT, 0, F_THIS_OBJECT, 46, 1},
    {"allocate", F_ALLOCATE, 1, 1, TYPE_ANY | MOD_ARRAY, T_NUMBER, 0, 0, 203, 1},
    {"allocate_buffer", F_ALLOCATE_BUFFER, 1, 1, TYPE_BUFFER, T_NUMBER, 0, 0, 197, 1},
    {"allocate_mapping", F_ALLOCATE_MAPPING, 1, 1, TYPE_MAPPING, T_NUMBER, 0, 0, 155, 1},
    {"asin", F_ASIN, 1, 1, TYPE_REAL, T_FLOAT, 0, 0, 510, 1},
    {"atan", F_ATAN, 1, 1, TYPE_REAL, T_FLOAT, 0, 0, 514, 1},
    {"author_stats", F_AUTHOR_STATS, 0, 1, TYPE_MAPPING, T_STRING, 0, 0, 410, 1},
    {"break_string", F_BREAK_STRING, 2, 3, TYPE_STRING, T_NUMBER | T_STRING, T_NUMBER, 0, 314, 3},
    {"bufferp", F_BUFFERP, 1, 1, TYPE_NUMBER, 0, 0, 0, 189, 1},
    {"cache_stats", F_CACHE_STATS, 0, 0, TYPE_VOID, 0, 0, 0, -1, 0},
    {"call_other", F_CALL_OTHER, 2, -1, TYPE_UNKNOWN, T_STRING | T_ARRAY | T_OBJECT, T_STRING | T_ARRAY, 0, 2, 2},
    {"call_out", F_CALL_OUT, 2, -1, TYPE_VOID, T_STRING, T_NUMBER, 0, 48, 2},
    {"call_out_info", F_CALL_OUT_INFO, 0, 0, TYPE_ANY | MOD_ARRAY, 0, 0, 0, -1, 0},
    {"capitalize", F_CAPITALIZE, 1, 1, TYPE_STRING, T_STRING, 0, 0, 36, 1},
    {"ceil", F_CEIL, 1, 1, TYPE_REAL, T_FLOAT, 0, 0, 528, 1},
    {"children", F_CHILDREN, 1, 1, TYPE_OBJECT | MOD_ARRAY, T_STRING, 0, 0, 428, 1},
    {"clear_bit", F_CLEAR_BIT, 2, 2, TYPE_STRING, T_STRING, T_NUMBER, 0, 273, 2},
    {"clone_object", F_CLONE_OBJECT, 1, 1, TYPE_OBJECT, T_STRING, 0, 0, 16, 1},
    {"clonep", F_CLONEP, 1, 1, TYPE_NUMBER, 0, 0, F_THIS_OBJECT, 169, 1},
    {"command", F_COMMAND, 1, 2, TYPE_NUMBER, T_STRING, T_OBJECT, 0, 81, 2},
    {"commands", F_COMMANDS, 0, 0, TYPE_ANY | MOD_ARRAY, 0, 0, 0, -1, 0},
    {"cos", F_COS, 1, 1, TYPE_REAL, T_FLOAT, 0, 0, 504, 1},
    {"cp", F_CP, 2, 2, TYPE_NUMBER, T_STRING, T_STRING, 0, 263, 2},
    {"crc32", F_CRC32, 1, 1, TYPE_NUMBER, T_STRING | T_BUFFER, 0, 0, 214, 1},
    {"crypt", F_CRYPT, 2, 2, TYPE_STRING, T_STRING, T_NUMBER | T_STRING, 0, 285, 2},
    {"ctime", F_CTIME, 1, 1, TYPE_STRING, T_NUMBER, 0, 0, 290, 1},
    {"debug_info", F_DEBUG_INFO, 2, 2, TYPE_VOID, T_NUMBER, T_OBJECT, 0, 292, 2},
    {"deep_inherit_list", F_DEEP_INHERIT_LIST, 1, 1, TYPE_STRING | MOD_ARRAY, T_OBJECT, 0, F_THIS_OBJECT, 374, 1},
    {"deep_inventory", F_DEEP_INVENTORY, 1, 1, TYPE_OBJECT | MOD_ARRAY, T_OBJECT, 0, 0, 530, 1},
    {"destruct", F_DESTRUCT, 1, 1, TYPE_VOID, T_OBJECT, 0, 0, 30, 1},
    {"disable_commands", F_DISABLE_COMMANDS, 0, 0, TYPE_VOID, 0, 0, 0, -1, 0},
    {"disable_wizard", F_DISABLE_WIZARD, 0, 0, TYPE_NUMBER, 0, 0, 0, -1, 0},
    {"domain_stats", F_DOMAIN_STATS, 0, 1, TYPE_MAPPING, T_STRING, 0, 0, 406, 1},
    {"dump_file_descriptors", F_DUMP_FILE_DESCRIPTORS, 0, 0, TYPE_VOID, 0, 0, 0, -1, 0},
    {"dump_prog", F_DUMP_PROG, 1, -1, TYPE_VOID, T_OBJECT, T_ANY, 0, 559, 1},
    {"dump_socket_status", F_DUMP_SOCKET_STATUS, 0, 0, TYPE_VOID, 0, 0, 0, -1, 0},
    {"dumpallobj", F_DUMPALLOBJ, 0, 1, TYPE_VOID, T_STRING, 0, 0, 553, 1},
    {"ed", F_ED, 0, 4, TYPE_VOID, T_STRING, T_STRING, 0, 495, 4},
    {"enable_commands", F_ENABLE_COMMANDS, 0, 0, TYPE_VOID, 0, 0, 0, -1, 0},
    {"enable_wizard", F_ENABLE_WIZARD, 0, 0, TYPE_NUMBER, 0, 0, 0, -1, 0},
    {"environment", F_ENVIRONMENT, 0, 1, TYPE_OBJECT, T_OBJECT, 0, 0, 34, 1},
    {"error", F_ERROR, 1, 1, TYPE_VOID, T_STRING, 0, 0, 487, 1},
    {"errorp", F_ERRORP, 1, 1, TYPE_NUMBER, 0, 0, 0, 489, 1},
    {"exec", F_EXEC, 2, 2, TYPE_NUMBER, T_OBJECT, T_OBJECT, 0, 296, 2},
    {"exp", F_EXP, 1, 1, TYPE_REAL, T_FLOAT, 0, 0, 524, 1},
    {"explode", F_EXPLODE, 2, 2, TYPE_STRING | MOD_ARRAY, T_STRING, T_STRING, 0, 38, 2},
    {"export_uid", F_EXPORT_UID, 1, 1, TYPE_NUMBER, T_OBJECT, 0, 0, 416, 1},
    {"file_name", F_FILE_NAME, 1, 1, TYPE_STRING, T_OBJECT, 0, F_THIS_OBJECT, 32, 1},
    {"file_size", F_FILE_SIZE, 1, 1, TYPE_NUMBER, T_STRING, 0, 0, 249, 1},
    {"filter_array", F_FILTER_ARRAY, 3, 4, TYPE_ANY, T_ARRAY, T_STRING, 0, 532, 4},
    {"find_call_out", F_FIND_CALL_OUT, 1, 1, TYPE_NUMBER, T_STRING, 0, 0, 153, 1},
    {"find_living", F_FIND_LIVING, 1, 1, TYPE_OBJECT, T_STRING, 0, 0, 149, 1},
    {"find_object", F_FIND_OBJECT, 1, 1, TYPE_OBJECT, T_STRING, 0, 0, 147, 1},
    {"find_player", F_FIND_PLAYER, 1, 1, TYPE_OBJECT, T_STRING, 0, 0, 151, 1},
    {"first_inventory", F_FIRST_INVENTORY, 1, 1, TYPE_OBJECT, T_STRING | T_OBJECT, 0, F_THIS_OBJECT, 76, 1},
    {"floatp", F_FLOATP, 1, 1, TYPE_NUMBER, 0, 0, 0, 177, 1},
    {"floor", F_FLOOR, 1, 1, TYPE_REAL, T_FLOAT, 0, 0, 526, 1},
    {"function_exists", F_FUNCTION_EXISTS, 2, 2, TYPE_STRING, T_STRING, T_OBJECT, F_THIS_OBJECT, 302, 2},
    {"functionp", F_FUNCTIONP, 1, 1, TYPE_NUMBER, 0, 0, 0, 183, 1},
    {"get_char", F_GET_CHAR, 1, -1, TYPE_NUMBER, T_STRING, T_ANY, 0, 426, 1},
    {"get_config", F_GET_CONFIG, 1, 1, TYPE_ANY, T_NUMBER, 0, 0, 414, 1},
    {"get_dir", F_GET_DIR, 2, 2, TYPE_STRING | MOD_ARRAY, T_STRING, T_NUMBER, F_CONST0, 99, 2},
    {"geteuid", F_GETEUID, 1, 1, TYPE_STRING, T_OBJECT | T_FUNCTION, 0, F_THIS_OBJECT, 418, 1},
    {"getuid", F_GETUID, 1, 1, TYPE_STRING, T_OBJECT, 0, F_THIS_OBJECT, 421, 1},
    {"implode", F_IMPLODE, 2, 2, TYPE_STRING, T_ARRAY, T_STRING, 0, 42, 2},
    {"in_edit", F_IN_EDIT, 1, 1, TYPE_NUMBER, 0, 0, F_THIS_OBJECT, 398, 1},
    {"in_input", F_IN_INPUT, 1, 1, TYPE_NUMBER, 0, 0, F_THIS_OBJECT, 400, 1},
    {"inherit_list", F_INHERIT_LIST, 1, 1, TYPE_STRING | MOD_ARRAY, T_OBJECT, 0, F_THIS_OBJECT, 376, 1},
    {"inherits", F_INHERITS, 2, 2, TYPE_NUMBER, T_STRING, 0, 0, 191, 2},
    {"input_to", F_INPUT_TO, 1, -1, TYPE_NUMBER, T_STRING, T_ANY, 0, 60, 1},
    {"interactive", F_INTERACTIVE, 1, 1, TYPE_NUMBER, 0, 0, F_THIS_OBJECT, 396, 1},
    {"intp", F_INTP, 1, 1, TYPE_NUMBER, 0, 0, 0, 171, 1},
    {"keys", F_KEYS, 1, 1, TYPE_ANY | MOD_ARRAY, T_MAPPING, 0, 0, 163, 1},
    {"living", F_LIVING, 1, 1, TYPE_NUMBER, 0, 0, 0, 394, 1},
    {"livings", F_LIVINGS, 0, 0, TYPE_OBJECT | MOD_ARRAY, 0, 0, 0, -1, 0},
    {"localtime", F_LOCALTIME, 1, 1, TYPE_ANY | MOD_ARRAY, T_NUMBER, 0, 0, 300, 1},
    {"log", F_LOG, 1, 1, TYPE_REAL, T_FLOAT, 0, 0, 518, 1},
    {"lower_case", F_LOWER_CASE, 1, 1, TYPE_STRING, T_STRING, 0, 0, 74, 1},
    {"malloc_status", F_MALLOC_STATUS, 0, 0, TYPE_VOID, 0, 0, 0, -1, 0},
    {"map_array", F_MAP_ARRAY, 3, 4, TYPE_ANY, T_ARRAY | T_MAPPING, T_STRING, 0, 541, 4},
    {"map_delete", F_MAP_DELETE, 2, 2, TYPE_VOID, T_MAPPING, 0, 0, 157, 2},
    {"mapp", F_MAPP, 1, 1, TYPE_NUMBER, 0, 0, 0, 384, 1},
    {"master", F_MASTER, 0, 0, TYPE_OBJECT, 0, 0, 0, -1, 0},
    {"match_path", F_MATCH_PATH, 2, 2, TYPE_ANY, T_MAPPING, T_STRING, 0, 165, 2},
    {"member_array", F_MEMBER_ARRAY, 2, 3, TYPE_NUMBER, 0, T_ARRAY, 0, 52, 3},
    {"memory_info", F_MEMORY_INFO, 0, 1, TYPE_NUMBER, 0, 0, 0, 412, 1},
    {"message", F_MESSAGE, 3, 4, TYPE_VOID, T_STRING, T_STRING, 0, 135, 4},
    {"mkdir", F_MKDIR, 1, 1, TYPE_NUMBER, T_STRING, 0, 0, 267, 1},
    {"move_object", F_MOVE_OBJECT, 1, 2, TYPE_VOID, T_STRING | T_OBJECT, T_STRING | T_OBJECT, 0, 20, 2},
    {"mud_status", F_MUD_STATUS, 1, 1, TYPE_VOID, T_NUMBER, 0, F_CONST0, 551, 1},
    {"new", F_NEW, 1, 1, TYPE_OBJECT, T_STRING, 0, 0, 18, 1},
    {"next_inventory", F_NEXT_INVENTORY, 1, 1, TYPE_OBJECT, T_OBJECT, 0, F_THIS_OBJECT, 79, 1},
    {"notify_fail", F_NOTIFY_FAIL, 1, 1, TYPE_NUMBER, T_STRING, 0, 0, 58, 1},
    {"nullp", F_NULLP, 1, 1, TYPE_NUMBER, 0, 0, 0, 175, 1},
    {"objectp", F_OBJECTP, 1, 1, TYPE_NUMBER, 0, 0, 0, 187, 1},
    {"objects", F_OBJECTS, 0, 2, TYPE_OBJECT | MOD_ARRAY, T_STRING, T_OBJECT, 0, 306, 2},
    {"origin", F_ORIGIN, 0, 0, TYPE_NUMBER, 0, 0, 0, -1, 0},
    {"pointerp", F_POINTERP, 1, 1, TYPE_NUMBER, 0, 0, 0, 185, 1},
    {"pow", F_POW, 2, 2, TYPE_REAL, T_FLOAT, T_FLOAT, 0, 520, 2},
    {"present", F_PRESENT, 1, 2, TYPE_OBJECT, T_STRING | T_OBJECT, T_OBJECT, 0, 9, 2},
    {"previous_object", F_PREVIOUS_OBJECT, 0, 1, TYPE_OBJECT, T_NUMBER, 0, 0, 26, 1},
    {"printf", F_PRINTF, 1, -1, TYPE_VOID, T_STRING, T_ANY, 0, 380, 1},
    {"process_string", F_PROCESS_STRING, 1, 1, TYPE_STRING, T_STRING, 0, 0, 310, 1},
    {"process_value", F_PROCESS_VALUE, 1, 1, TYPE_ANY, T_STRING, 0, 0, 312, 1},
    {"query_heart_beat", F_QUERY_HEART_BEAT, 1, 1, TYPE_NUMBER, T_OBJECT, 0, F_THIS_OBJECT, 336, 1},
    {"query_host_name", F_QUERY_HOST_NAME, 0, 0, TYPE_STRING, 0, 0, 0, -1, 0},
    {"query_idle", F_QUERY_IDLE, 1, 1, TYPE_NUMBER, T_OBJECT, 0, 0, 322, 1},
    {"query_ip_name", F_QUERY_IP_NAME, 0, 1, TYPE_STRING, T_OBJECT, 0, 0, 324, 1},
    {"query_ip_number", F_QUERY_IP_NUMBER, 0, 1, TYPE_STRING, T_OBJECT, 0, 0, 326, 1},
    {"query_load_average", F_QUERY_LOAD_AVERAGE, 0, 0, TYPE_STRING, 0, 0, 0, -1, 0},
    {"query_shadowing", F_QUERY_SHADOWING, 1, 1, TYPE_OBJECT, T_OBJECT, 0, 0, 350, 1},
    {"query_snoop", F_QUERY_SNOOP, 1, 1, TYPE_OBJECT, T_OBJECT, 0, 0, 328, 1},
    {"query_snooping", F_QUERY_SNOOPING, 1, 1, TYPE_OBJECT, T_OBJECT, 0, 0, 330, 1},
    {"query_verb", F_QUERY_VERB, 0, 0, TYPE_STRING, 0, 0, 0, -1, 0},
    {"random", F_RANDOM, 1, 1, TYPE_NUMBER, T_NUMBER, 0, 0, 62, 1},
    {"read_buffer", F_READ_BUFFER, 1, 3, TYPE_ANY, T_STRING | T_BUFFER, T_NUMBER, 0, 217, 3},
    {"read_bytes", F_READ_BYTES, 1, 3, TYPE_STRING, T_STRING, T_NUMBER, 0, 251, 3},
    {"read_file", F_READ_FILE, 1, 3, TYPE_STRING, T_STRING, T_NUMBER, 0, 257, 3},
    {"receive", F_RECEIVE, 1, 1, TYPE_NUMBER, T_STRING, 0, 0, 123, 1},
    {"reclaim_objects", F_RECLAIM_OBJECTS, 0, 0, TYPE_NUMBER, 0, 0, 0, -1, 0},
    {"refs", F_REFS, 1, 1, TYPE_NUMBER, 0, 0, 0, 557, 1},
    {"regexp", F_REGEXP, 2, 2, TYPE_STRING | MOD_ARRAY, T_ARRAY, T_STRING, 0, 199, 2},
    {"reload_object", F_RELOAD_OBJECT, 1, 1, TYPE_VOID, 0, 0, 0, 430, 1},
    {"remove_action", F_REMOVE_ACTION, 2, 2, TYPE_NUMBER, T_STRING, T_STRING, 0, 390, 2},
    {"remove_call_out", F_REMOVE_CALL_OUT, 1, 1, TYPE_NUMBER, T_STRING, 0, 0, 332, 1},
    {"rename", F_RENAME, 2, 2, TYPE_NUMBER, T_STRING, T_STRING, 0, 228, 2},
    {"replace_program", F_REPLACE_PROGRAM, 1, 1, TYPE_VOID, T_STRING, 0, 0, 195, 1},
    {"replace_string", F_REPLACE_STRING, 3, 5, TYPE_STRING, T_STRING, T_STRING, 0, 85, 5},
    {"resolve", F_RESOLVE, 2, 2, TYPE_NUMBER, T_STRING, T_STRING, 0, 567, 2},
    {"restore_object", F_RESTORE_OBJECT, 1, 2, TYPE_NUMBER, T_STRING, T_NUMBER, 0, 95, 2},
    {"rm", F_RM, 1, 1, TYPE_NUMBER, T_STRING, 0, 0, 269, 1},
    {"rmdir", F_RMDIR, 1, 1, TYPE_NUMBER, T_STRING, 0, 0, 271, 1},
    {"save_object", F_SAVE_OBJECT, 1, 2, TYPE_NUMBER, T_STRING, T_NUMBER, 0, 64, 2},
    {"say", F_SAY, 1, 2, TYPE_VOID, T_STRING, T_ARRAY | T_OBJECT, 0, 116, 2},
    {"send_gmcp", F_SEND_GMCP, 2, 3, TYPE_NUMBER, T_STRING, T_STRING, 0, 571, 3},
    {"set_author", F_SET_AUTHOR, 1, 1, TYPE_VOID, T_STRING, 0, 0, 408, 1},
    {"set_bit", F_SET_BIT, 2, 2, TYPE_STRING, T_STRING, T_NUMBER, 0, 281, 2},
    {"set_eval_limit", F_SET_EVAL_LIMIT, 1, 1, TYPE_NUMBER, T_NUMBER, 0, 0, 561, 1},
    {"set_heart_beat", F_SET_HEART_BEAT, 1, 1, TYPE_NUMBER, T_NUMBER, 0, 0, 334, 1},
    {"set_hide", F_SET_HIDE, 1, 1, TYPE_VOID, T_NUMBER, 0, 0, 338, 1},
    {"set_light", F_SET_LIGHT, 1, 1, TYPE_NUMBER, T_NUMBER, 0, 0, 555, 1},
    {"set_living_name", F_SET_LIVING_NAME, 1, 1, TYPE_VOID, T_STRING, 0, 0, 340, 1},
    {"set_reset", F_SET_RESET, 1, 2, TYPE_VOID, T_OBJECT, T_NUMBER, 0, 342, 2},
    {"seteuid", F_SETEUID, 1, 1, TYPE_NUMBER, T_NUMBER | T_STRING, 0, 0, 423, 1},
    {"shadow", F_SHADOW, 2, 2, TYPE_OBJECT, T_OBJECT, T_NUMBER, 0, 346, 2},
    {"shout", F_SHOUT, 1, 1, TYPE_VOID, T_STRING, 0, 0, 121, 1},
    {"shutdown", F_SHUTDOWN, 0, 1, TYPE_VOID, T_NUMBER, 0, 0, 565, 1},
    {"simul_efun", F_SIMUL_EFUN, 1, -1, TYPE_UNKNOWN, T_STRING, T_ANY, 0, 0, 1},
    {"sin", F_SIN, 1, 1, TYPE_REAL, T_FLOAT, 0, 0, 506, 1},
    {"sizeof", F_SIZEOF, 1, 1, TYPE_NUMBER, 0, 0, 0, 28, 1},
    {"snoop", F_SNOOP, 1, 2, TYPE_OBJECT, T_OBJECT, T_OBJECT, 0, 352, 2},
    {"socket_accept", F_SOCKET_ACCEPT, 3, 3, TYPE_NUMBER, T_NUMBER, T_STRING, 0, 446, 3},
    {"socket_acquire", F_SOCKET_ACQUIRE, 4, 4, TYPE_NUMBER, T_NUMBER, T_STRING, 0, 474, 4},
    {"socket_address", F_SOCKET_ADDRESS, 1, 1, TYPE_STRING, T_NUMBER | T_OBJECT, 0, 0, 484, 1},
    {"socket_bind", F_SOCKET_BIND, 2, 2, TYPE_NUMBER, T_NUMBER, T_NUMBER, 0, 438, 2},
    {"socket_close", F_SOCKET_CLOSE, 1, 1, TYPE_NUMBER, T_NUMBER, 0, 0, 466, 1},
    {"socket_connect", F_SOCKET_CONNECT, 4, 4, TYPE_NUMBER, T_NUMBER, T_STRING, 0, 452, 4},
    {"socket_create", F_SOCKET_CREATE, 2, 3, TYPE_NUMBER, T_NUMBER, T_STRING, 0, 432, 3},
    {"socket_error", F_SOCKET_ERROR, 1, 1, TYPE_STRING, T_NUMBER, 0, 0, 482, 1},
    {"socket_listen", F_SOCKET_LISTEN, 2, 2, TYPE_NUMBER, T_NUMBER, T_STRING, 0, 442, 2},
    {"socket_release", F_SOCKET_RELEASE, 3, 3, TYPE_NUMBER, T_NUMBER, T_OBJECT, 0, 468, 3},
    {"socket_write", F_SOCKET_WRITE, 2, 3, TYPE_NUMBER, T_NUMBER, 0, 0, 460, 3},
    {"sort_array", F_SORT_ARRAY, 3, 3, TYPE_ANY | MOD_ARRAY, T_ARRAY, T_NUMBER | T_STRING, F_THIS_OBJECT, 356, 3},
    {"sprintf", F_SPRINTF, 1, -1, TYPE_STRING, T_STRING, T_ANY, 0, 382, 1},
    {"sqrt", F_SQRT, 1, 1, TYPE_REAL, T_FLOAT, 0, 0, 516, 1},
    {"stat", F_STAT, 2, 2, TYPE_ANY | MOD_ARRAY, T_STRING, T_NUMBER, F_CONST0, 386, 2},
    {"strcmp", F_STRCMP, 2, 2, TYPE_NUMBER, T_STRING, T_STRING, 0, 491, 2},
    {"stringp", F_STRINGP, 1, 1, TYPE_NUMBER, 0, 0, 0, 179, 1},
    {"strlen", F_STRLEN, 1, 1, TYPE_NUMBER, T_STRING, 0, 0, 378, 1},
    {"strsrch", F_STRSRCH, 3, 3, TYPE_NUMBER, T_STRING, T_NUMBER | T_STRING, F_CONST0, 103, 3},
    {"swap", F_SWAP, 1, 1, TYPE_NUMBER, T_OBJECT, 0, 0, 563, 1},
    {"tail", F_TAIL, 1, 1, TYPE_NUMBER, T_STRING, 0, 0, 364, 1},
    {"tan", F_TAN, 1, 1, TYPE_REAL, T_FLOAT, 0, 0, 508, 1},
    {"tell_object", F_TELL_OBJECT, 2, 2, TYPE_VOID, T_OBJECT, T_STRING, 0, 112, 2},
    {"tell_room", F_TELL_ROOM, 2, 3, TYPE_VOID, T_STRING | T_OBJECT, 0, 0, 125, 3},
    {"test_bit", F_TEST_BIT, 2, 2, TYPE_NUMBER, T_STRING, T_NUMBER, 0, 277, 2},
    {"this_object", F_THIS_OBJECT, 0, 0, TYPE_OBJECT, 0, 0, 0, -1, 0},
    {"this_player", F_THIS_PLAYER, 0, 1, TYPE_OBJECT, T_NUMBER, 0, 0, 14, 1},
    {"throw", F_THROW, 1, 1, TYPE_VOID, 0, 0, 0, 366, 1},
    {"time", F_TIME, 0, 0, TYPE_NUMBER, 0, 0, 0, -1, 0},
    {"to_float", F_TO_FLOAT, 1, 1, TYPE_REAL, T_NUMBER | T_STRING | T_FLOAT, 0, 0, 210, 1},
    {"to_int", F_TO_INT, 1, 1, TYPE_NUMBER, T_NUMBER | T_STRING | T_FLOAT | T_BUFFER, 0, 0, 205, 1},
    {"undefinedp", F_UNDEFINEDP, 1, 1, TYPE_NUMBER, 0, 0, 0, 173, 1},
    {"unique_array", F_UNIQUE_ARRAY, 2, 3, TYPE_ANY | MOD_ARRAY, T_ARRAY, T_STRING, 0, 368, 3},
    {"uptime", F_UPTIME, 0, 0, TYPE_NUMBER, 0, 0, 0, -1, 0},
    {"userp", F_USERP, 1, 1, TYPE_NUMBER, 0, 0, 0, 402, 1},
    {"users", F_USERS, 0, 0, TYPE_OBJECT | MOD_ARRAY, 0, 0, 0, -1, 0},
    {"values", F_VALUES, 1, 1, TYPE_ANY | MOD_ARRAY, T_MAPPING, 0, 0, 161, 1},
    {"virtualp", F_VIRTUALP, 1, 1, TYPE_NUMBER, 0, 0, 0, 181, 1},
    {"wizardp", F_WIZARDP, 1, 1, TYPE_NUMBER, 0, 0, 0, 404, 1},
    {"write", F_WRITE, 1, 1, TYPE_VOID, 0, 0, 0, 110, 1},
    {"write_buffer", F_WRITE_BUFFER, 3, 3, TYPE_NUMBER, T_STRING | T_BUFFER, T_NUMBER, 0, 240, 3},
    {"write_bytes", F_WRITE_BYTES, 3, 3, TYPE_NUMBER, T_STRING, T_NUMBER, 0, 232, 3},
    {"write_file", F_WRITE_FILE, 2, 2, TYPE_NUMBER, T_STRING, T_STRING, 0, 224, 2},
};

// Derived from the array size, so adding a row needs no other count changed. This count bounds the
// hash build loop.
const int num_predefs = sizeof predefs / sizeof predefs[0];
// Total number of type words in efun_arg_types, the zero terminators included. Every block start
// stored in a predefs row lies below it.
const int num_efun_arg_types = sizeof efun_arg_types / sizeof efun_arg_types[0];

// Binary search over names sorted in strcmp order. `names` points at the name pointer of the first
// element and `stride` is the byte distance between elements. The same search therefore serves a
// plain pointer array (stride sizeof(char *)) or an array of structs holding a name pointer. It
// returns the element index or -1. If the names are not sorted, a present name can be missed.
int lookup_sorted_name(const char *name, const char *const *names, int count, size_t stride) {
  const char *base = reinterpret_cast<const char *>(names);
  // With count 0, hi is -1, the loop never runs, and the result is -1.
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    // Worked example with 5 names and the target at 3: mid 2 compares greater, so lo becomes 3;
    // mid is then 3 and matches.
    int mid = (lo + hi) / 2;
    // Steps `stride` bytes per element from the first name pointer and reads the name pointer
    // stored there.
    const char *entry = *reinterpret_cast<const char *const *>(base + mid * stride);
    int c = strcmp(name, entry);
    // If a name occurs more than once, whichever copy the halving reaches first is returned.
    if (c == 0) return mid;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  // The search range has emptied without a match.
  return -1;
}

// The lexer asks for every identifier that is not a local or a function: an open hash of
// the efun names (made on first use) answers with one comparison in the common case.
namespace {
// A power of two, so `& (EFUN_HASH_SIZE - 1)` is the remainder by the size. Having over twice as
// many slots as names keeps probe runs short and always leaves an empty slot, which ends every
// probe loop below.
constexpr unsigned EFUN_HASH_SIZE = 512; // a power of two, over twice the names
// Zeroed as static storage, so every slot starts empty. Storing row index + 1 keeps row 0 apart
// from an empty slot.
int16_t efun_hash[EFUN_HASH_SIZE];       // row index + 1, 0 for an empty slot

// The low 9 bits of name_hash select the home slot, from 0 to 511.
unsigned efun_slot(const char *name) { return name_hash(name) & (EFUN_HASH_SIZE - 1); }

// Linear probing: each row takes its home slot or the next free slot after it. Probing wraps from
// 511 back to 0. Slots are only filled, never cleared.
void build_efun_hash() {
  // Rows are inserted in table order, so row 0 goes into an empty table and always lands in its
  // own home slot.
  for (int i = 0; i < num_predefs; i++) {
    unsigned slot = efun_slot(predefs[i].name);
    while (efun_hash[slot]) slot = (slot + 1) & (EFUN_HASH_SIZE - 1);
    // The cast cannot lose a row, since the row count plus one stays far below the int16 limit.
    efun_hash[slot] = static_cast<int16_t>(i + 1);
  }
}
} // namespace

// Hashes the name itself and returns the row's instruction token. The result is -1 for a name that
// is no efun.
int lookup_predef(const char *name) {
  const efun_def *row = find_predef(name, name_hash(name));
  return row ? row->token : -1;
}

// `hash` must be name_hash(name). The lexer can pass a hash it already has, but any other value
// starts the probe in the wrong slot and can miss a present name.
const efun_def *find_predef(const char *name, unsigned hash) {
  // Builds the hash on first use. Before the build every slot is zero. Afterwards the home slot of
  // row 0 is always filled, because row 0 was inserted first. A single slot test therefore tells
  // whether the build has happened.
  if (!efun_hash[efun_slot(predefs[0].name)]) build_efun_hash();
  // Probes from the home slot until an empty slot. Slots are never emptied after the build and
  // every name sits at or after its home slot with no empty slot between. Reaching an empty slot
  // therefore proves the name absent.
  for (unsigned slot = hash & (EFUN_HASH_SIZE - 1); efun_hash[slot]; slot = (slot + 1) & (EFUN_HASH_SIZE - 1)) {
    // Undoes the +1 stored in the slot to get the row.
    const efun_def &row = predefs[efun_hash[slot] - 1];
    // Names from different home slots can share a probe run, so the stored name is compared in
    // full.
    if (strcmp(row.name, name) == 0) return &row;
  }
  // The run ended without a matching name, so the name is no efun.
  return nullptr;
}
