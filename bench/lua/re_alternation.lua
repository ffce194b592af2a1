-- Twin of bench/world/b/re_alternation.c: Lua patterns have no alternation, so two finds.
return dofile("bench/lua/regexp_count.lua")('find(s, "cat") or find(s, "dog")')
