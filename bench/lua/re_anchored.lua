-- Twin of bench/world/b/re_anchored.c with the nearest Lua pattern.
return dofile("bench/lua/regexp_count.lua")('find(s, "^the")')
