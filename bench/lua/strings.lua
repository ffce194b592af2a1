return function()
  local total = 0
  for round = 1, 3 do
    local a = {}
    for i = 0, 59999 do a[i + 1] = "w" .. (i % 100) end
    local text = table.concat(a, " ")
    a = {}
    for w in string.gmatch(text, "[^ ]+") do a[#a + 1] = w end
    for i = 1, #a do total = total + #a[i] end
    text = string.gsub(text, "w1", "X")
    total = total + #text
  end
  return total
end
