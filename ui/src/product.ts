export const productName = "Zemly";
