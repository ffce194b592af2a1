-- Twin of bench/world/b/re_set.c with the nearest Lua pattern.
return dofile("bench/lua/regexp_count.lua")('find(s, "[0-9][0-9][0-9]")')
