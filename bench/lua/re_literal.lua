-- Twin of bench/world/b/re_literal.c with the nearest Lua pattern.
return dofile("bench/lua/regexp_count.lua")('find(s, "fox")')
