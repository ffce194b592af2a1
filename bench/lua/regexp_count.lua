-- Twin of bench/world/b/regexp_count.c: given a test, a Lua expression over the line s
-- with string.find as find, a function that counts over 50 rounds the lines of
-- regexp_lines.lua for which it holds. The test is compiled into the loop, so that it
-- costs what it would cost written there.
local lines = dofile("bench/lua/regexp_lines.lua")
return function(test)
  local source = [[
local lines, find = ...
return function()
  local n = 0
  for round = 1, 50 do
    for i = 1, #lines do
      local s = lines[i]
      if ]] .. test .. [[ then n = n + 1 end
    end
  end
  return n
end]]
  return load(source)(lines, string.find)
end
