// The buttons' looks, shared by the screens: primary, destructive, outline and ghost, in two sizes.
const base = "inline-flex items-center justify-center gap-1.5 rounded-md font-medium disabled:pointer-events-none disabled:opacity-50";
export const buttonPrimary = `${base} bg-primary px-3 py-1.5 text-sm text-primary-foreground hover:bg-primary/90`;
/** Stop and other actions that end something: red, whatever else the element carries. */
export const buttonDestructive = `${base} bg-destructive px-3 py-1.5 text-sm text-white hover:bg-destructive/90`;
export const buttonOutline = `${base} border border-border bg-background px-3 py-1.5 text-sm hover:bg-accent`;
export const buttonGhost = `${base} px-2 py-1 text-sm hover:bg-accent`;
export const buttonSmallOutline = `${base} border border-border bg-background px-2 py-0.5 text-xs hover:bg-accent`;
export const buttonLink = "text-sm underline underline-offset-2 hover:text-foreground disabled:opacity-50";
