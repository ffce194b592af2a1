return function()
  local x, s = 1, 0
  for r = 1, 5 do
    local a = {}
    for i = 1, 60000 do
      x = (x * 1103515245 + 12345) & 0x7fffffff
      a[i] = x
    end
    table.sort(a)
    s = s + a[1] % 1000 + a[60000] % 1000
  end
  return s
end
