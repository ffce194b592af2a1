return function()
  local m, s = {}, 0
  for i = 0, 199999 do m["k" .. i] = i end
  for r = 1, 5 do
    for i = 0, 199999 do s = (s + m["k" .. i]) % 1000003 end
  end
  return s
end
