local total = 0
local function add(n) total = total + n; return total end
return function()
  local s = 0
  for i = 1, 2000000 do s = add(1) end
  return s
end
