-- Twin of bench/world/b/re_alternation.c: Lua patterns have no alternation, so two finds.
local lines = dofile("bench/lua/regexp_lines.lua")
local find = string.find
return function()
  local n = 0
  for round = 1, 50 do
    for i = 1, #lines do
      local s = lines[i]
      if find(s, "cat") or find(s, "dog") then n = n + 1 end
    end
  end
  return n
end
