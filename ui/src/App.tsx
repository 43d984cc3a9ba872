import { productName } from "./product";

export function App() {
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-2 bg-white text-neutral-900">
      <h1 className="text-2xl font-semibold">{productName}</h1>
      <p className="text-sm text-neutral-500">Meeting capture</p>
    </main>
  );
}
