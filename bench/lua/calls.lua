local adder = { total = 0 }
function adder:add(n) self.total = self.total + n; return self.total end
return function()
  local s = 0
  local o = adder
  for i = 1, 2000000 do s = o:add(1) end
  return s
end
