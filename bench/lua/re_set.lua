-- Twin of bench/world/b/re_set.c with the nearest Lua pattern.
local lines = dofile("bench/lua/regexp_lines.lua")
local find = string.find
return function()
  local n = 0
  for round = 1, 50 do
    for i = 1, #lines do
      if find(lines[i], "[0-9][0-9][0-9]") then n = n + 1 end
    end
  end
  return n
end
