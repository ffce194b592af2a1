-- Twin of bench/world/b/re_group.c with the nearest Lua pattern.
return dofile("bench/lua/regexp_count.lua")('find(s, "([a-z]+) ([0-9]+)")')
