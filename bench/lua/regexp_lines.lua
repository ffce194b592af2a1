-- The lines of bench/world/b/regexp_lines.c: the same generator, the same words.
local words = { "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                "cat", "sat", "on", "mat", "river", "stone", "light", "north" }
local lines = {}
local x = 1
for i = 1, 10000 do
  local s = ""
  while #s < 55 do
    x = (x * 75 + 74) % 65537
    if s ~= "" then s = s .. " " end
    s = s .. (x % 7 == 0 and tostring(x % 1000) or words[x % 16 + 1])
  end
  lines[i] = s
end
return lines
